#pragma once

// The mixdown written out plainly, one sample at a time, straight from its
// rules: what the mixer's batched and vectorised versions must equal exactly.
// Deliberately shares no code with src/.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmark::testing {

// A source's gain from the 99.9th-percentile magnitude, taken at the upper
// edge of its thousandth of full scale.
inline float reference_gain(std::span<const float> samples) {
  if (samples.empty()) return 1.0F;
  std::array<std::uint64_t, 1000> counts{};
  for (const float x : samples) {
    float m = std::fabs(x);
    if (std::isnan(m) || m > 0.999999F) m = 0.999999F;
    ++counts[static_cast<std::size_t>(m * 1000.0F)];
  }
  const double target = std::floor(static_cast<double>(samples.size()) * 0.999);
  std::uint64_t sum = 0;
  std::size_t k = 0;
  for (; k < counts.size(); ++k) {
    sum += counts[k];
    if (static_cast<double>(sum) >= target) break;
  }
  const float level = static_cast<float>(k + 1) / 1000.0F;
  if (level < 0.004F) return 1.0F;
  return std::min(std::max(0.35F / level, 0.5F), 10.0F);
}

// Sample i of the mix of `n` samples: the gained sources summed in order,
// 0 past a source's end; soft-limited above 0.8; quantised to 16 bits.
inline std::vector<std::int16_t> reference_mix(const std::vector<std::span<const float>>& sources,
                                               const std::vector<float>& gains, std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    float s = 0.0F;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      if (i < sources[k].size()) s += gains[k] * sources[k][i];
    }
    if (!(std::fabs(s) <= 0.8F)) {
      s = std::copysign(0.8F + 0.2F * std::tanh((std::fabs(s) - 0.8F) / 0.2F), s);
    }
    if (std::isnan(s)) {
      out[i] = 0;
      continue;
    }
    const float clamped = std::min(std::max(s, -1.0F), 1.0F);
    out[i] = static_cast<std::int16_t>(std::trunc(clamped * 32767.0F));
  }
  return out;
}

}  // namespace quillmark::testing
