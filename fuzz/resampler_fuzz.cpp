// The fast resampler against the formula it implements: any rate near the
// common ones, any block sizes, any samples in -1...1. Every call must give
// the same number of samples, each within 1e-6.
// Input layout: byte 0 picks the rate, byte 1 seeds the block sizes, then
// pairs of bytes are samples (signed 16-bit over 32768).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio_dsp/reference_resampler.hpp"
#include "audio_dsp/sinc_resampler.hpp"

namespace {

constexpr std::array<std::uint32_t, 12> kRates = {8000,  11025, 16000, 22050, 24000, 32000,
                                                  44100, 47999, 48000, 88200, 96000, 192000};

void compare(std::vector<float>& a, std::vector<float>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])) <= 1e-6)) std::abort();
  }
  a.clear();
  b.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t rate = kRates[data[0] % kRates.size()];
  unsigned seed = data[1];
  std::vector<float> samples;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    const auto v =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8U)));
    samples.push_back(static_cast<float>(v) / 32768.0F);
  }
  quillmark::SincResampler fast(rate);
  quillmark::ReferenceResampler reference(rate);
  std::vector<float> a;
  std::vector<float> b;
  for (std::size_t done = 0; done < samples.size();) {
    seed = seed * 1103515245U + 12345U;
    const std::size_t n = std::min<std::size_t>(1 + (seed >> 16U) % 700, samples.size() - done);
    fast.append({samples.data() + done, n});
    reference.append({samples.data() + done, n});
    done += n;
    fast.process(a, quillmark::ResampleMode::Streaming);
    reference.process(b, quillmark::ResampleMode::Streaming);
    compare(a, b);
  }
  fast.process(a, quillmark::ResampleMode::Final);
  reference.process(b, quillmark::ResampleMode::Final);
  compare(a, b);
  return 0;
}
