/*
 * Mixes sources into 16-bit samples, batch by batch. mix_all first sums and quantises a batch
 * without the limiter, noting whether a sum went past the knee; if one did, mix_batch_exactly
 * computes that batch again with soft_limit. mix_chunk chooses between two builds of the same
 * mix_all, so a change to the arithmetic must keep the quick and the exact pass in step.
 */
#include "audio_dsp/mix_chunk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio_dsp/cpu_features.hpp"
#include "audio_dsp/quantiser.hpp"
#include "audio_dsp/soft_limiter.hpp"

namespace quillmark {
namespace {

constexpr std::size_t kBatch = 2048;

bool past_knee(float s) {
  // Negated so that NaN, which fails every comparison, counts as past the knee.
  return !(std::fabs(s) <= 0.8F);
}

// One batch, sample by sample, the limiter included: for batches that have a
// sample past the knee, which a normalised mix rarely does.
void mix_batch_exactly(std::span<const MixInput> inputs, std::size_t lo, std::size_t m,
                       std::int16_t* pcm) {
  for (std::size_t i = 0; i < m; ++i) {
    float s = 0.0F;
    for (const MixInput& input : inputs) {
      if (lo + i < input.samples.size()) s += input.gain * input.samples[lo + i];
    }
    pcm[i] = quantise(past_knee(s) ? soft_limit(s) : s);
  }
}

// The common case in single passes the compiler vectorises. Sums are formed in
// source order, as in mix_batch_exactly; a leading 0 + is left out, which can
// only turn a -0 into +0, and both quantise to 0.
[[gnu::always_inline]] inline void mix_all(std::span<const MixInput> inputs, std::size_t n,
                                           std::vector<float>& scratch, std::uint8_t* out) {
  scratch.resize(kBatch);
  float* mix = scratch.data();
  std::int16_t pcm[kBatch];
  for (std::size_t lo = 0; lo < n; lo += kBatch) {
    const std::size_t m = std::min(kBatch, n - lo);
    // When every source covers the whole batch, the one- and two-source loops need no length
    // checks. With no sources this is true as well, but the size tests then lead to the general
    // branch, which writes silence.
    const bool all_full = std::all_of(inputs.begin(), inputs.end(), [&](const MixInput& in) {
      return in.samples.size() >= lo + m;
    });
    // Gathered with OR instead of leaving the loop early, which keeps the loops free of exits and
    // so vectorisable.
    unsigned hot = 0;
    if (all_full && inputs.size() == 2) {
      const float* a = inputs[0].samples.data() + lo;
      const float* b = inputs[1].samples.data() + lo;
      const float ga = inputs[0].gain;
      const float gb = inputs[1].gain;
      for (std::size_t i = 0; i < m; ++i) {
        const float s = ga * a[i] + gb * b[i];
        hot |= std::fabs(s) <= 0.8F ? 0U : 1U;
        pcm[i] = quantise(s);
      }
    } else if (all_full && inputs.size() == 1) {
      const float* a = inputs[0].samples.data() + lo;
      const float ga = inputs[0].gain;
      for (std::size_t i = 0; i < m; ++i) {
        const float s = ga * a[i];
        hot |= std::fabs(s) <= 0.8F ? 0U : 1U;
        pcm[i] = quantise(s);
      }
    } else {
      std::fill_n(mix, m, 0.0F);
      for (const MixInput& input : inputs) {
        // A source that ended before this batch gives 0 here, as the unsigned subtraction would
        // wrap. With 5000 samples, lo = 4096 and m = 2048, len is 904.
        const std::size_t len =
            input.samples.size() > lo ? std::min(m, input.samples.size() - lo) : 0;
        const float* x = input.samples.data() + lo;
        const float gain = input.gain;
        for (std::size_t i = 0; i < len; ++i) mix[i] += gain * x[i];
      }
      for (std::size_t i = 0; i < m; ++i) {
        hot |= std::fabs(mix[i]) <= 0.8F ? 0U : 1U;
        pcm[i] = quantise(mix[i]);
      }
    }
    // Overwrites the whole batch in pcm, so it must come before the byte swap and the copy.
    if (hot != 0) mix_batch_exactly(inputs, lo, m, pcm);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < m; ++i) {
        const auto v = static_cast<std::uint16_t>(pcm[i]);
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((v >> 8U) | (v << 8U)));
      }
    }
    // Each sample takes two bytes, hence 2 * lo; memcpy also spares `out` any alignment
    // requirement.
    std::memcpy(out + 2 * lo, pcm, 2 * m);
  }
}

void mix_generic(std::span<const MixInput> inputs, std::size_t n, std::vector<float>& scratch,
                 std::uint8_t* out) {
  mix_all(inputs, n, scratch, out);
}

// mix_all is inlined here, so its loops are compiled with AVX2 instructions; as an ordinary call
// it would not be.
QUILLMARK_TARGET_AVX2 void mix_avx2(std::span<const MixInput> inputs, std::size_t n,
                                    std::vector<float>& scratch, std::uint8_t* out) {
  mix_all(inputs, n, scratch, out);
}

}  // namespace

void mix_chunk(std::span<const MixInput> inputs, std::size_t n, std::vector<float>& scratch,
               std::uint8_t* out, bool wide_vectors) {
  if (wide_vectors && cpu_has_avx2()) {
    mix_avx2(inputs, n, scratch, out);
  } else {
    mix_generic(inputs, n, scratch, out);
  }
}

}  // namespace quillmark
