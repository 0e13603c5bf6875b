#include "audio_dsp/echo_delay_estimator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace quillmark {
namespace {

// The phase transform softened to this power: the full transform lets bins
// that hold only noise count as much as the echo's.
constexpr float kWhitening = 0.75F;
// Mean square power below which a window counts as silence (-80 dBFS).
constexpr double kSilentPower = 1e-8;
constexpr float kPreEmphasis = 0.95F;
// The peak's energy is summed over this many lags on either side (1 ms).
constexpr std::int64_t kPeakHalfWidth = 16;
// Two pictures are compared from this far before the earlier's peak to this
// far after it: the direct path and the early reflections.
constexpr std::int64_t kCompareBefore = 320;
constexpr std::int64_t kCompareAfter = 2000;

// How the moments of a window weigh in its centre: their energy to this power.
constexpr double kCentreWeight = 0.5;

float im_source(std::span<const float> x, std::size_t i) {
  return i < x.size() && std::isfinite(x[i]) ? x[i] : 0.0F;
}

std::size_t transform_size(std::size_t samples) {
  std::size_t n = 2;
  while (n < samples) n <<= 1U;
  return n;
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

double square(float v) {
  const auto d = static_cast<double>(v);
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

EchoPathMeter::EchoPathMeter(EchoLagRange range, std::size_t window)
    : range_(range),
      window_(window),
      fft_(transform_size(
          window + static_cast<std::size_t>(std::max<std::int64_t>(range.max - range.min, 0)))),
      re_(fft_.size()),
      im_(fft_.size()),
      xr_(fft_.size()),
      xi_(fft_.size()) {}

std::optional<EchoPath> EchoPathMeter::measure(std::span<const float> mic,
                                               std::span<const float> reference) {
  const auto lags = range_.max - range_.min;
  if (mic.empty() || mic.size() > window_ || lags < 0 ||
      reference.size() != mic.size() + static_cast<std::size_t>(lags)) {
    return std::nullopt;
  }
  const double mic_power = energy(mic) / static_cast<double>(mic.size());
  const double ref_power = energy(reference) / static_cast<double>(reference.size());
  if (!(mic_power >= kSilentPower) || !(ref_power >= kSilentPower)) return std::nullopt;

  // Both real signals in one transform: the microphone as the real part,
  // the reference as the imaginary part.
  const std::size_t n = fft_.size();
  std::fill(re_.begin(), re_.end(), 0.0F);
  std::fill(im_.begin(), im_.end(), 0.0F);
  for (std::size_t i = 0; i < mic.size(); ++i) re_[i] = std::isfinite(mic[i]) ? mic[i] : 0.0F;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    im_[i] = std::isfinite(reference[i]) ? reference[i] : 0.0F;
  }
  fft_.forward(re_, im_);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t c = (n - k) & (n - 1);
    // M = (Z[k] + conj Z[n-k]) / 2, R = (Z[k] - conj Z[n-k]) / 2i, and the
    // cross-spectrum conj(M) R of sum over t of mic[t] ref[t + L].
    const float mr = 0.5F * (re_[k] + re_[c]);
    const float mi = 0.5F * (im_[k] - im_[c]);
    const float rr = 0.5F * (im_[k] + im_[c]);
    const float ri = -0.5F * (re_[k] - re_[c]);
    const float xr = mr * rr + mi * ri;
    const float xi = mr * ri - mi * rr;
    const float magnitude = std::sqrt(xr * xr + xi * xi);
    const float weight = magnitude > 1e-20F ? std::pow(magnitude, -kWhitening) : 0.0F;
    // Conjugated: the forward transform of the conjugate is the conjugate
    // of the inverse, whose real part is all that is read.
    xr_[k] = xr * weight;
    xi_[k] = -xi * weight;
  }
  fft_.forward(xr_, xi_);

  // Span offset L holds lag range.max - L.
  EchoPath path;
  path.first_lag = range_.min;
  const auto count = static_cast<std::size_t>(lags) + 1;
  path.correlation.resize(count);
  double sum_squares = 0.0;
  float largest = 0.0F;
  for (std::size_t i = 0; i < count; ++i) {
    const float v = xr_[count - 1 - i];
    path.correlation[i] = v;
    sum_squares += square(v);
    largest = std::max(largest, std::fabs(v));
  }
  const double background = std::sqrt(sum_squares / static_cast<double>(count));
  if (!(background > 0.0)) return std::nullopt;
  path.confidence = static_cast<double>(largest) / background;

  double window_energy = 0.0;
  const auto total = static_cast<std::int64_t>(count);
  for (std::int64_t i = 0; i <= std::min(kPeakHalfWidth, total - 1); ++i) {
    window_energy += square(path.correlation[static_cast<std::size_t>(i)]);
  }
  double best = window_energy;
  std::int64_t best_at = 0;
  for (std::int64_t i = 1; i < total; ++i) {
    if (i + kPeakHalfWidth < total) {
      window_energy += square(path.correlation[static_cast<std::size_t>(i + kPeakHalfWidth)]);
    }
    if (i - kPeakHalfWidth - 1 >= 0) {
      window_energy -= square(path.correlation[static_cast<std::size_t>(i - kPeakHalfWidth - 1)]);
    }
    if (window_energy > best) {
      best = window_energy;
      best_at = i;
    }
  }
  // The strongest lag inside that stretch.
  std::int64_t strongest = best_at;
  for (std::int64_t i = std::max<std::int64_t>(0, best_at - kPeakHalfWidth);
       i <= std::min(total - 1, best_at + kPeakHalfWidth); ++i) {
    if (std::fabs(path.correlation[static_cast<std::size_t>(i)]) >
        std::fabs(path.correlation[static_cast<std::size_t>(strongest)])) {
      strongest = i;
    }
  }
  path.peak = range_.min + strongest;

  // Loudness in 10 ms steps (the root of their energy, as the softened
  // transform weighs them).
  constexpr std::size_t kStep = 160;
  const auto offset = static_cast<std::size_t>(range_.max - path.peak);
  double weighted = 0.0;
  double weights = 0.0;
  for (std::size_t at = 0; at < mic.size(); at += kStep) {
    const std::size_t end = std::min(mic.size(), at + kStep);
    double e = 0.0;
    for (std::size_t i = at; i < end; ++i) e += square(im_source(reference, offset + i));
    const double w = std::pow(e, kCentreWeight);
    weighted += w * (0.5 * static_cast<double>(at + end));
    weights += w;
  }
  path.centre = weights > 0.0 ? weighted / weights : 0.5 * static_cast<double>(mic.size());
  return path;
}

EchoPathShift EchoPathMeter::shift(const EchoPath& earlier, const EchoPath& later,
                                   std::int64_t around, std::int64_t reach) {
  const std::vector<float>& a = earlier.correlation;
  const std::vector<float>& b = later.correlation;
  const auto size_a = static_cast<std::int64_t>(a.size());
  const auto size_b = static_cast<std::int64_t>(b.size());
  const std::int64_t peak = earlier.peak - earlier.first_lag;
  const std::int64_t from = std::max<std::int64_t>(0, peak - kCompareBefore);
  const std::int64_t to = std::min(size_a, peak + kCompareAfter + 1);
  double energy_a = 0.0;
  for (std::int64_t i = from; i < to; ++i) energy_a += square(a[static_cast<std::size_t>(i)]);
  if (reach < 0 || !(energy_a > 0.0)) return {};

  std::vector<double> match(static_cast<std::size_t>(2 * reach + 1), 0.0);
  for (std::int64_t s = -reach; s <= reach; ++s) {
    const std::int64_t offset = earlier.first_lag + around + s - later.first_lag;
    double cross = 0.0;
    double energy_b = 0.0;
    for (std::int64_t i = std::max(from, -offset); i < std::min(to, size_b - offset); ++i) {
      const auto x = static_cast<double>(a[static_cast<std::size_t>(i)]);
      const auto y = static_cast<double>(b[static_cast<std::size_t>(i + offset)]);
      cross += x * y;
      energy_b += y * y;
    }
    if (energy_b > 0.0)
      match[static_cast<std::size_t>(s + reach)] = cross / std::sqrt(energy_a * energy_b);
  }
  const auto best =
      static_cast<std::size_t>(std::max_element(match.begin(), match.end()) - match.begin());
  double fraction = 0.0;
  if (best > 0 && best + 1 < match.size()) {
    const double y0 = match[best - 1];
    const double y1 = match[best];
    const double y2 = match[best + 1];
    const double curvature = y0 - 2.0 * y1 + y2;
    if (curvature < 0.0) fraction = std::clamp(0.5 * (y0 - y2) / curvature, -0.5, 0.5);
  }
  return {static_cast<double>(around - reach + static_cast<std::int64_t>(best)) + fraction,
          match[best]};
}

double echo_correlation(std::span<const float> mic, std::span<const float> reference,
                        EchoLagRange range) {
  const auto lags = range.max - range.min;
  if (mic.empty() || lags < 0 || reference.size() != mic.size() + static_cast<std::size_t>(lags)) {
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
    const auto c = static_cast<double>(dot(mw.data(), rw.data() + offset, mw.size()));
    best = std::max(best, std::fabs(c) / std::sqrt(mic_energy * ref_energy));
  }
  return best;
}

}  // namespace quillmark
