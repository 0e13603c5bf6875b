#include "audio_dsp/mix_chunk.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio_dsp/quantiser.hpp"
#include "audio_dsp/soft_limiter.hpp"

namespace quillmark {

void mix_chunk(std::span<const MixInput> inputs, std::size_t n, std::vector<float>& scratch,
               std::uint8_t* out) {
  scratch.assign(n, 0.0F);
  float* mix = scratch.data();
  // One pass per source keeps every loop simple enough to vectorise; the sum
  // is still formed in source order for every sample.
  for (const MixInput& input : inputs) {
    const std::size_t len = std::min(n, input.samples.size());
    const float* x = input.samples.data();
    const float gain = input.gain;
    for (std::size_t i = 0; i < len; ++i) mix[i] += gain * x[i];
  }
  // Few samples pass the knee in a normalised mix: the limiter runs only there.
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(mix[i]) <= 0.8F)) mix[i] = soft_limit(mix[i]);
  }
  constexpr std::size_t kBatch = 1024;
  std::int16_t pcm[kBatch];
  for (std::size_t done = 0; done < n; done += kBatch) {
    const std::size_t m = std::min(kBatch, n - done);
    for (std::size_t i = 0; i < m; ++i) pcm[i] = quantise(mix[done + i]);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < m; ++i) {
        const auto v = static_cast<std::uint16_t>(pcm[i]);
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((v >> 8U) | (v << 8U)));
      }
    }
    std::memcpy(out + 2 * done, pcm, 2 * m);
  }
}

}  // namespace quillmark
