#include "audio_dsp/mix_chunk.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_dsp/cpu_features.hpp"
#include "audio_dsp/quantiser.hpp"
#include "audio_dsp/soft_limiter.hpp"
#include "support/reference_mix.hpp"

namespace quillmark {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(SoftLimiter, KneeAndCeiling) {
  struct Case {
    float in;
    float out;
  };
  const float bent_one = 0.8F + 0.2F * std::tanh(1.0F);  // about 0.952
  for (const Case c :
       {Case{0.0F, 0.0F}, Case{0.5F, 0.5F}, Case{0.8F, 0.8F}, Case{-0.8F, -0.8F},
        Case{1.0F, bent_one}, Case{-1.0F, -bent_one}, Case{1e30F, 1.0F}, Case{-kInf, -1.0F}}) {
    EXPECT_EQ(soft_limit(c.in), c.out) << c.in;
  }
  EXPECT_NEAR(soft_limit(std::nextafter(0.8F, 1.0F)), 0.8F, 1e-6F);  // continuous at the knee
  EXPECT_TRUE(std::isnan(soft_limit(kNaN)));
}

TEST(Quantiser, LimitsAndTruncation) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const Case c : {Case{1.0F, 32767}, Case{-1.0F, -32767}, Case{2.0F, 32767},
                       Case{-2.0F, -32767}, Case{0.5F, 16383}, Case{-0.5F, -16383}, Case{0.0F, 0},
                       Case{kNaN, 0}, Case{kInf, 32767}, Case{-kInf, -32767}}) {
    EXPECT_EQ(quantise(c.in), c.out) << c.in;
  }
}

std::vector<std::int16_t> pcm_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

TEST(MixChunk, ShorterSourceContributesOnlyWhereItHasSamples) {
  const std::vector<float> mic(100, 0.1F);
  const std::vector<float> system(3000, -0.2F);
  const MixInput inputs[] = {{mic, 2.0F}, {system, 1.0F}};
  std::vector<float> scratch;
  std::vector<std::uint8_t> bytes(2 * 3000);
  mix_chunk(inputs, 3000, scratch, bytes.data());
  const auto pcm = pcm_of(bytes);
  EXPECT_EQ(pcm[0], quantise(2.0F * 0.1F + -0.2F));
  EXPECT_EQ(pcm[99], pcm[0]);
  EXPECT_EQ(pcm[100], -6553);  // -0.2 * 32767, truncated
  EXPECT_EQ(pcm[2999], -6553);
}

TEST(MixChunk, HotSumIsLimitedBeforeQuantising) {
  const std::vector<float> a = {0.75F, -0.75F, 0.25F, kNaN};
  const std::vector<float> b = {0.25F, -0.25F, 0.25F, 0.1F};
  const MixInput inputs[] = {{a, 1.0F}, {b, 1.0F}};
  std::vector<float> scratch;
  std::uint8_t bytes[8];
  mix_chunk(inputs, 4, scratch, bytes);
  const auto pcm = pcm_of({bytes, bytes + 8});
  const auto bent = static_cast<std::int16_t>((0.8F + 0.2F * std::tanh(1.0F)) * 32767.0F);
  EXPECT_EQ(pcm[0], bent);
  EXPECT_EQ(pcm[1], -bent);
  EXPECT_EQ(pcm[2], 16383);
  EXPECT_EQ(pcm[3], 0);
}

// Sources for comparing the mixer with the per-sample rules. Each 2,048-sample
// batch has its own loudness: `peaks` says, batch by batch in turn, how far
// the gained sum may reach, so batches sit wholly below the knee, just past it
// (where nothing passes 0.9), or far past it. Near-knee batches also get a few
// samples whose sum is about 0.85, and far-past ones the values that are not
// plain numbers. A batch with a sum past the knee is mixed again sample by
// sample, so the batches in which a source ends are kept below it: there the
// batched code must get the source's offset right on its own.
struct MixCase {
  const char* what;
  std::vector<std::size_t> lengths;
  std::vector<float> gains;
  std::vector<float> peaks;
  std::size_t n;
};

constexpr std::size_t kBatch = 2048;

std::vector<std::vector<float>> sources_for(const MixCase& c) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto uniform = [&state] {  // in [-1, 1), exactly representable
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(state >> 40U) / 8388608.0F - 1.0F;
  };
  const float k = static_cast<float>(c.lengths.size());
  std::vector<std::vector<float>> sources;
  for (std::size_t s = 0; s < c.lengths.size(); ++s) {
    std::vector<float> x(c.lengths[s]);
    const float share = 1.0F / (k * c.gains[s]);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float peak = c.peaks[(i / kBatch) % c.peaks.size()];
      const std::size_t at = i % kBatch;
      if (peak <= 0.9F && peak > 0.8F && at % 500 == 77) {
        x[i] = 0.85F * share;
      } else if (peak > 1.0F && at < 5) {
        x[i] = std::array{kNaN, kInf, -kInf, 0.8F * share, -0.0F}[at];
      } else {
        x[i] = peak * share * uniform();
      }
    }
    sources.push_back(std::move(x));
  }
  return sources;
}

const MixCase kMixCases[] = {
    {"two full sources, every batch just past the knee", {8192, 8192}, {1.0F, 1.0F}, {0.88F}, 8192},
    {"two full sources with gains, quiet, near and hot batches, a short last batch",
     {10000, 10000},
     {3.7F, 0.55F},
     {0.3F, 0.88F, 1.9F, 0.84F},
     10000},
    {"the first source ends inside the fourth batch",
     {3 * kBatch + 700, 6 * kBatch + 100},
     {1.3F, 0.8F},
     {0.6F, 0.88F, 0.5F, 0.7F, 1.5F, 0.86F},
     6 * kBatch + 100},
    {"the second source ends inside the third batch",
     {6 * kBatch + 100, 2 * kBatch + 1},
     {0.5F, 10.0F},
     {0.87F, 0.4F, 0.5F, 2.5F, 0.89F, 0.3F},
     6 * kBatch + 100},
    {"a single source, shorter than the chunk", {5000}, {2.0F}, {0.88F, 0.4F, 3.0F}, 7000},
    {"an empty source beside a full one", {0, 5000}, {1.0F, 1.5F}, {0.85F, 0.2F}, 5000},
    {"three sources of three lengths",
     {3000, 7000, 4097},
     {1.0F, 2.0F, 0.7F},
     {0.88F, 1.2F, 0.5F},
     7000},
    {"sources longer than the chunk", {5000, 6000}, {1.1F, 0.9F}, {0.83F, 0.6F, 0.81F}, 4500},
    {"a few samples", {1, 3}, {1.0F, 1.0F}, {0.88F}, 3},
};

// Runs every case through one version of the mixer, reusing one scratch
// buffer as the mixdown does, and compares with the per-sample rules.
void expect_every_case_matches_the_rules(bool wide_vectors) {
  std::vector<float> scratch;
  for (const MixCase& c : kMixCases) {
    SCOPED_TRACE(c.what);
    const auto sources = sources_for(c);
    std::vector<MixInput> inputs;
    std::vector<std::span<const float>> spans;
    for (std::size_t s = 0; s < sources.size(); ++s) {
      inputs.push_back({sources[s], c.gains[s]});
      spans.emplace_back(sources[s]);
    }
    std::vector<std::uint8_t> bytes(2 * c.n, 0xA5);
    mix_chunk(inputs, c.n, scratch, bytes.data(), wide_vectors);
    const auto mixed = pcm_of(bytes);
    const auto expected = testing::reference_mix(spans, c.gains, c.n);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < c.n; ++i) {
      if (mixed[i] == expected[i]) continue;
      if (differ++ == 0) {
        ADD_FAILURE() << "first difference at sample " << i << " (batch " << i / kBatch
                      << "): " << mixed[i] << ", not " << expected[i];
      }
    }
    EXPECT_EQ(differ, 0U) << "samples that differ";
  }
}

TEST(MixChunkAgainstTheRules, VersionForAnyX86_64) {
  expect_every_case_matches_the_rules(false);
}

TEST(MixChunkAgainstTheRules, Avx2Version) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
  expect_every_case_matches_the_rules(true);
}

}  // namespace
}  // namespace quillmark
