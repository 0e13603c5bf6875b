#include "audio_dsp/level_histogram.hpp"

#include "audio_dsp/cpu_features.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmark {
namespace {

constexpr float kTopMagnitude = 0.999999F;

// The bucket of one sample. `m < top ? m : top` also sends NaN to the top.
// Signed conversion: it has a vector instruction, the unsigned one has not.
inline std::int32_t bucket_of(float x) {
  const float m = std::fabs(x);
  const float clamped = m < kTopMagnitude ? m : kTopMagnitude;
  return static_cast<std::int32_t>(clamped * 1000.0F);
}

using Lanes = std::array<std::array<std::uint32_t, LevelHistogram::kBuckets>, 4>;

// Bucket indices first, in a loop the compiler vectorises; then the counts,
// spread over four tables so that runs of equal buckets (silence) do not wait
// on one another's increments.
[[gnu::always_inline]] inline void count_buckets(std::span<const float> samples, Lanes& lanes) {
  constexpr std::size_t kBatch = 4096;
  std::array<std::int32_t, kBatch> buckets;
  for (std::size_t done = 0; done < samples.size();) {
    const std::size_t n = std::min(kBatch, samples.size() - done);
    const float* in = samples.data() + done;
    for (std::size_t i = 0; i < n; ++i) buckets[i] = bucket_of(in[i]);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++lanes[0][static_cast<std::size_t>(buckets[i])];
      ++lanes[1][static_cast<std::size_t>(buckets[i + 1])];
      ++lanes[2][static_cast<std::size_t>(buckets[i + 2])];
      ++lanes[3][static_cast<std::size_t>(buckets[i + 3])];
    }
    for (; i < n; ++i) ++lanes[0][static_cast<std::size_t>(buckets[i])];
    done += n;
  }
}

void count_generic(std::span<const float> samples, Lanes& lanes) {
  count_buckets(samples, lanes);
}

QUILLMARK_TARGET_AVX2 void count_avx2(std::span<const float> samples, Lanes& lanes) {
  count_buckets(samples, lanes);
}

}  // namespace

void LevelHistogram::add(std::span<const float> samples) {
  // The 32-bit lanes are folded into the totals every 2^30 samples, long
  // before one could overflow.
  constexpr std::uint64_t kFoldEvery = std::uint64_t{1} << 30U;
  while (!samples.empty()) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), kFoldEvery - unfolded_));
    if (cpu_has_avx2()) {
      count_avx2(samples.first(n), lanes_);
    } else {
      count_generic(samples.first(n), lanes_);
    }
    samples = samples.subspan(n);
    total_ += n;
    unfolded_ += n;
    if (unfolded_ == kFoldEvery) {
      for (auto& lane : lanes_) {
        for (std::size_t k = 0; k < kBuckets; ++k) counts_[k] += std::exchange(lane[k], 0);
      }
      unfolded_ = 0;
    }
  }
}

std::uint64_t LevelHistogram::count(std::size_t bucket) const {
  std::uint64_t n = counts_[bucket];
  for (const auto& lane : lanes_) n += lane[bucket];
  return n;
}

float LevelHistogram::percentile_level() const {
  const auto target = static_cast<std::uint64_t>(static_cast<double>(total_) * 0.999);
  std::uint64_t sum = 0;
  std::size_t k = 0;
  for (; k < kBuckets; ++k) {
    sum += count(k);
    if (sum >= target) break;
  }
  k = std::min(k, kBuckets - 1);
  return static_cast<float>(k + 1) / 1000.0F;
}

float source_gain(const LevelHistogram& histogram) {
  if (histogram.total() == 0) return 1.0F;
  const float level = histogram.percentile_level();
  if (level < 0.004F) return 1.0F;
  return std::clamp(0.35F / level, 0.5F, 10.0F);
}

}  // namespace quillmark
