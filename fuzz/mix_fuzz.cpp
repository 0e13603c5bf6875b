// Every version of the mixer against the per-sample mixing rules: one to
// three sources of any lengths up to six batches, any gains the analysis can
// give, any samples. Each version must give exactly the rules' samples.
// Input layout: byte 0 picks the number of sources; three bytes per source
// give its length (two) and gain (one); then pairs of bytes are a pool of
// samples (signed 16-bit over 65536, with -32768 as NaN and 32767 as
// infinity) that each source reads round from its own place.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "audio_dsp/cpu_features.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "support/reference_mix.hpp"

namespace {

std::vector<std::int16_t> mixed(std::span<const quillmark::MixInput> inputs, std::size_t n,
                                bool wide_vectors) {
  static std::vector<float> scratch;  // reused, as the mixdown does
  std::vector<std::uint8_t> bytes(2 * n, 0xA5);
  quillmark::mix_chunk(inputs, n, scratch, bytes.data(), wide_vectors);
  std::vector<std::int16_t> pcm(n);
  for (std::size_t i = 0; i < n; ++i) {
    pcm[i] = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8U)));
  }
  return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = 1 + data[0] % 3;
  if (size < 1 + 3 * count) return 0;
  std::vector<std::size_t> lengths;
  std::vector<float> gains;
  for (std::size_t s = 0; s < count; ++s) {
    const std::uint8_t* at = data + 1 + 3 * s;
    lengths.push_back((at[0] | (static_cast<std::size_t>(at[1]) << 8U)) % (6 * 2048 + 1));
    gains.push_back(0.5F + static_cast<float>(at[2]) * (9.5F / 255.0F));
  }
  std::vector<float> pool;
  for (std::size_t i = 1 + 3 * count; i + 1 < size; i += 2) {
    const auto v =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8U)));
    if (v == std::numeric_limits<std::int16_t>::min()) {
      pool.push_back(std::numeric_limits<float>::quiet_NaN());
    } else if (v == std::numeric_limits<std::int16_t>::max()) {
      pool.push_back(std::numeric_limits<float>::infinity());
    } else {
      pool.push_back(static_cast<float>(v) / 65536.0F);
    }
  }
  if (pool.empty()) pool.push_back(0.0F);

  std::vector<std::vector<float>> sources(count);
  std::vector<quillmark::MixInput> inputs;
  std::vector<std::span<const float>> spans;
  for (std::size_t s = 0; s < count; ++s) {
    sources[s].resize(lengths[s]);
    for (std::size_t i = 0; i < lengths[s]; ++i) sources[s][i] = pool[(i + 131 * s) % pool.size()];
    inputs.push_back({sources[s], gains[s]});
    spans.emplace_back(sources[s]);
  }
  const std::size_t n = *std::max_element(lengths.begin(), lengths.end());

  const auto expected = quillmark::testing::reference_mix(spans, gains, n);
  if (mixed(inputs, n, false) != expected) std::abort();
  if (quillmark::cpu_has_avx2() && mixed(inputs, n, true) != expected) std::abort();
  return 0;
}
