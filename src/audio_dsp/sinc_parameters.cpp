/*
 * Turns a device rate into the resampler's kernel design and predicts its final output count from
 * the same ratio, so that both agree.
 */
#include "audio_dsp/sinc_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmark {

std::int64_t saturating_floor(double value) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // NaN would fail both range checks below and reach the cast, which is undefined for it.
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
  // A lower cutoff needs a wider kernel: 48 kHz gives about 0.317 and 26 samples a side, 16 kHz or
  // less 0.95 and 9.
  p.half_width = saturating_floor(std::ceil(8.0 / p.cutoff));
  return p;
}

std::uint64_t spool_samples_for(std::uint32_t rate, std::uint64_t input) {
  const SincParameters p = sinc_parameters(rate);
  if (p.pass_through) return input;
  // Rate 0 makes the ratio 0, and the last loop would never end.
  if (!(p.ratio > 0.0) || input == 0) return 0;
  const double end = static_cast<double>(input);
  // The estimate is within a sample or two; the resampler's comparison
  // settles it.
  auto k = static_cast<std::uint64_t>(std::max(std::ceil(end / p.ratio), 0.0));
  while (k > 0 && static_cast<double>(k - 1) * p.ratio >= end) --k;
  while (static_cast<double>(k) * p.ratio < end) ++k;
  // For 10 samples at 48 kHz this is 4: positions 0, 3, 6 and 9.
  return k;
}

}  // namespace quillmark
