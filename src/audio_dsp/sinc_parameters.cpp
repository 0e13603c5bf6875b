/*
 * Derives the resampler's ratio, cutoff and kernel width from the input rate, with a floor that
 * saturates where a plain conversion to integer would be undefined.
 */
#include "audio_dsp/sinc_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmark {

std::int64_t saturating_floor(double value) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (std::isnan(value)) return 0;
  const double floored = std::floor(value);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (floored >= 9223372036854775808.0) return kMax;
  if (floored <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(floored);
}

SincParameters sinc_parameters(std::uint32_t rate) {
  SincParameters p;
  p.pass_through = rate == kSpoolSampleRate;
  p.ratio = static_cast<double>(rate) / static_cast<double>(kSpoolSampleRate);
  p.cutoff =
      std::min(static_cast<double>(kSpoolSampleRate) / static_cast<double>(rate), 1.0) * 0.95;
  // The kernel widens as the cutoff falls: 48 kHz gives a cutoff of about 0.317 and 8 / 0.317
  // rounds up to 26.
  p.half_width = saturating_floor(std::ceil(8.0 / p.cutoff));
  return p;
}

}  // namespace quillmark
