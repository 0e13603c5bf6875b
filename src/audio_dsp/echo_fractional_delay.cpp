/*
 * Splits a position into a whole sample and one of 1024 phases, then sums the neighbouring samples
 * weighted by that phase's row of a table. The table is built on the first read that falls between
 * samples and shared by later calls. Whole positions bypass it.
 */
#include "audio_dsp/echo_fractional_delay.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillmark {
namespace {

constexpr std::int64_t kPhases = 1024;
constexpr std::int64_t kTaps = EchoFractionalDelay::kBefore + 1 + EchoFractionalDelay::kAfter;

// kernels()[phase * kTaps + t]: the weight of sample floor(position) - kBefore
// + t for a position phase / kPhases past a whole sample, each phase summing
// to one.
const std::vector<float>& kernels() {
  static const std::vector<float> table = [] {
    std::vector<float> k(static_cast<std::size_t>(kPhases * kTaps));
    // Distances run from just above -16 to 16, so a half-width of 16.5 keeps every tap inside the
    // window's single hump.
    constexpr double half = static_cast<double>(EchoFractionalDelay::kAfter) + 0.5;
    for (std::int64_t p = 0; p < kPhases; ++p) {
      const double fraction = static_cast<double>(p) / kPhases;
      std::array<double, kTaps> w{};
      double sum = 0.0;
      for (std::int64_t t = 0; t < kTaps; ++t) {
        const double d = static_cast<double>(t - EchoFractionalDelay::kBefore) - fraction;
        const double s = d == 0.0 ? 1.0 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
        const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * d / half);
        w[static_cast<std::size_t>(t)] = s * window;
        sum += w[static_cast<std::size_t>(t)];
      }
      // Dividing by the sum keeps a constant signal at its level whatever the phase.
      for (std::int64_t t = 0; t < kTaps; ++t) {
        k[static_cast<std::size_t>(p * kTaps + t)] =
            static_cast<float>(w[static_cast<std::size_t>(t)] / sum);
      }
    }
    return k;
  }();
  return table;
}

}  // namespace

float EchoFractionalDelay::at(std::span<const float> signal, std::int64_t first, double position) {
  // Converting an infinity or NaN to an integer below would be undefined.
  if (!std::isfinite(position)) return 0.0F;
  auto whole = static_cast<std::int64_t>(std::floor(position));
  auto phase = static_cast<std::int64_t>(
      std::lround((position - static_cast<double>(whole)) * static_cast<double>(kPhases)));
  // Rounding can reach the next sample: 7.9998 gives phase 1024, which becomes sample 8 at phase 0
  // rather than a row past the table's end.
  if (phase == kPhases) {
    ++whole;
    phase = 0;
  }
  const auto size = static_cast<std::int64_t>(signal.size());
  if (phase == 0) {
    const std::int64_t i = whole - first;
    return i >= 0 && i < size ? signal[static_cast<std::size_t>(i)] : 0.0F;
  }
  const float* w = kernels().data() + phase * kTaps;
  // Position 100.5 with first = 80 gives start 5 and phase 512, so signal[5] to signal[36] are
  // read.
  const std::int64_t start = whole - kBefore - first;
  float sum = 0.0F;
  if (start >= 0 && start + kTaps <= size) {
    const float* x = signal.data() + start;
    for (std::int64_t t = 0; t < kTaps; ++t) sum += w[t] * x[t];
    return sum;
  }
  // Near the edges the missing taps add nothing and the rest are not rescaled, which matches
  // reading zeros outside the span.
  for (std::int64_t t = 0; t < kTaps; ++t) {
    const std::int64_t i = start + t;
    if (i >= 0 && i < size) sum += w[t] * signal[static_cast<std::size_t>(i)];
  }
  return sum;
}

}  // namespace quillmark
