#include "audio_dsp/echo_delay_estimator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace quillmark {
namespace {

// The coarse search runs at 4 kHz: a sixteenth of the work, and speech keeps
// enough below 1.8 kHz to find its echo. The refinement covers the coarse
// step one and a half times on either side.
constexpr std::int64_t kDecimation = 4;
constexpr std::int64_t kRefineHalfWidth = 6;
constexpr float kPreEmphasis = 0.95F;
// Mean square power below which a window counts as silence (-80 dBFS).
constexpr double kSilentPower = 1e-8;

constexpr std::size_t kDecimationTaps = 33;

// A Hann-windowed sinc low-pass at 1.76 kHz (of 16 kHz), unity gain at DC.
const std::array<float, kDecimationTaps>& decimation_taps() {
  static const std::array<float, kDecimationTaps> taps = [] {
    std::array<double, kDecimationTaps> t{};
    constexpr double cutoff = 0.11;  // cycles per sample
    constexpr double half = (kDecimationTaps - 1) / 2.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < kDecimationTaps; ++i) {
      const double x = static_cast<double>(i) - half;
      const double s =
          x == 0.0 ? 2.0 * cutoff
                   : std::sin(2.0 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
      const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * x / (half + 1.0));
      t[i] = s * w;
      sum += t[i];
    }
    std::array<float, kDecimationTaps> out{};
    for (std::size_t i = 0; i < kDecimationTaps; ++i) out[i] = static_cast<float>(t[i] / sum);
    return out;
  }();
  return taps;
}

// Eight lanes summed in a fixed order: the same result on every build of the
// same machine code, and fast without reassociating float sums.
using Float8 = float __attribute__((vector_size(32)));

float dot(const float* a, const float* b, std::size_t n) {
  Float8 acc0{};
  Float8 acc1{};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    Float8 x0;
    Float8 y0;
    Float8 x1;
    Float8 y1;
    std::memcpy(&x0, a + i, sizeof x0);
    std::memcpy(&y0, b + i, sizeof y0);
    std::memcpy(&x1, a + i + 8, sizeof x1);
    std::memcpy(&y1, b + i + 8, sizeof y1);
    acc0 += x0 * y0;
    acc1 += x1 * y1;
  }
  acc0 += acc1;
  float sum = 0.0F;
  for (int lane = 0; lane < 8; ++lane) sum += acc0[lane];
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

std::vector<float> pre_emphasised(std::span<const float> x) {
  std::vector<float> y(x.size());
  float previous = 0.0F;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A sample that is not a number would spoil every lag it meets.
    const float v = std::isfinite(x[i]) ? x[i] : 0.0F;
    y[i] = v - kPreEmphasis * previous;
    previous = v;
  }
  return y;
}

std::vector<float> decimated(const std::vector<float>& x) {
  const auto& taps = decimation_taps();
  constexpr auto half = static_cast<std::int64_t>(kDecimationTaps / 2);
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<float> y(x.size() / kDecimation);
  for (std::size_t k = 0; k < y.size(); ++k) {
    const std::int64_t centre = static_cast<std::int64_t>(k) * kDecimation;
    float sum = 0.0F;
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(kDecimationTaps); ++t) {
      const std::int64_t i = centre + t - half;
      if (i >= 0 && i < n) sum += taps[static_cast<std::size_t>(t)] * x[static_cast<std::size_t>(i)];
    }
    y[k] = sum;
  }
  return y;
}

double square(float v) {
  const double d = v;
  return d * d;
}

// prefix[i] = sum of x[0..i) squared.
std::vector<double> energy_prefix(const std::vector<float>& x) {
  std::vector<double> prefix(x.size() + 1, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    prefix[i + 1] = prefix[i] + square(x[i]);
  }
  return prefix;
}

double energy(std::span<const float> x) {
  double sum = 0.0;
  for (const float v : x) sum += square(v);
  return sum;
}

}  // namespace

std::optional<EchoDelay> estimate_echo_delay(std::span<const float> mic,
                                             std::span<const float> reference,
                                             EchoLagRange range) {
  const auto lags = range.max - range.min;
  if (mic.empty() || lags < 0 ||
      reference.size() != mic.size() + static_cast<std::size_t>(lags)) {
    return std::nullopt;
  }
  const std::vector<float> mw = pre_emphasised(mic);
  const std::vector<float> rw = pre_emphasised(reference);
  const std::vector<float> md = decimated(mw);
  const std::vector<float> rd = decimated(rw);
  const std::size_t coarse_lags = static_cast<std::size_t>(lags / kDecimation) + 1;
  if (md.empty() || rd.size() < md.size() + coarse_lags - 1) return std::nullopt;

  const double mic_energy = energy(md);
  const std::vector<double> ref_prefix = energy_prefix(rd);
  const double ref_power = ref_prefix.back() / static_cast<double>(rd.size());
  if (mic_energy / static_cast<double>(md.size()) < kSilentPower || ref_power < kSilentPower) {
    return std::nullopt;
  }

  // Coarse lag L stands for range.max - 4 L: the reference decimated from
  // the same grid, shifted by L.
  std::vector<double> normalised(coarse_lags, 0.0);
  const double floor_energy = kSilentPower * static_cast<double>(md.size());
  for (std::size_t l = 0; l < coarse_lags; ++l) {
    const double ref_energy = ref_prefix[l + md.size()] - ref_prefix[l];
    if (ref_energy < floor_energy) continue;
    const double c = dot(md.data(), rd.data() + l, md.size());
    normalised[l] = c / std::sqrt(mic_energy * ref_energy);
  }
  std::size_t best = 0;
  double sum_squares = 0.0;
  for (std::size_t l = 0; l < coarse_lags; ++l) {
    sum_squares += normalised[l] * normalised[l];
    if (std::fabs(normalised[l]) > std::fabs(normalised[best])) best = l;
  }
  const double background = std::sqrt(sum_squares / static_cast<double>(coarse_lags));
  if (background <= 0.0) return std::nullopt;

  // The refinement at the full rate, and the peak's fraction from a parabola
  // through it and its neighbours.
  const std::int64_t coarse = range.max - static_cast<std::int64_t>(best) * kDecimation;
  const std::int64_t from = std::max(range.min, coarse - kRefineHalfWidth);
  const std::int64_t to = std::min(range.max, coarse + kRefineHalfWidth);
  std::vector<double> fine(static_cast<std::size_t>(to - from + 1));
  for (std::int64_t d = from; d <= to; ++d) {
    fine[static_cast<std::size_t>(d - from)] =
        std::fabs(dot(mw.data(), rw.data() + (range.max - d), mw.size()));
  }
  const auto peak = static_cast<std::size_t>(
      std::max_element(fine.begin(), fine.end()) - fine.begin());
  double fraction = 0.0;
  if (peak > 0 && peak + 1 < fine.size()) {
    const double a = fine[peak - 1];
    const double b = fine[peak];
    const double c = fine[peak + 1];
    const double curvature = a - 2.0 * b + c;
    if (curvature < 0.0) fraction = std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
  }
  return EchoDelay{static_cast<double>(from + static_cast<std::int64_t>(peak)) + fraction,
                   std::fabs(normalised[best]) / background};
}

double echo_correlation(std::span<const float> mic, std::span<const float> reference,
                        EchoLagRange range) {
  const auto lags = range.max - range.min;
  if (mic.empty() || lags < 0 ||
      reference.size() != mic.size() + static_cast<std::size_t>(lags)) {
    return 0.0;
  }
  const std::vector<float> mw = pre_emphasised(mic);
  const std::vector<float> rw = pre_emphasised(reference);
  const double mic_energy = energy(mw);
  const std::vector<double> ref_prefix = energy_prefix(rw);
  const double floor_energy = kSilentPower * static_cast<double>(mw.size());
  if (mic_energy < floor_energy) return 0.0;
  double best = 0.0;
  for (std::int64_t d = range.min; d <= range.max; ++d) {
    const auto offset = static_cast<std::size_t>(range.max - d);
    const double ref_energy = ref_prefix[offset + mw.size()] - ref_prefix[offset];
    if (ref_energy < floor_energy) continue;
    const double c = dot(mw.data(), rw.data() + offset, mw.size());
    best = std::max(best, std::fabs(c) / std::sqrt(mic_energy * ref_energy));
  }
  return best;
}

}  // namespace quillmark
