/*
 * Knots are appended in order by add, which assigns each to a part and records where parts begin.
 * For a sample, delay_at finds the measured knots around it and interpolates between their
 * smoothed values, or follows one knot's line where a neighbour is missing or a jump lies between.
 * Smoothing is worked out afresh from the stored lags at each query, so delays near the end can
 * still change as knots arrive. A jump must be placed before the next add, which clears the
 * pending state.
 */
#include "audio_dsp/echo_delay_track.hpp"

#include <algorithm>
#include <cmath>

namespace quillmark {

EchoDelayTrack::EchoDelayTrack(std::int64_t spacing)
    : spacing_(std::max<std::int64_t>(spacing, 1)) {}

void EchoDelayTrack::add(std::optional<double> lag, bool jump, std::optional<double> at) {
  const std::size_t knot = lags_.size();
  std::size_t part = part_.empty() ? 0 : part_.back();
  jump_unplaced_ = false;
  if (lag) {
    // A jump needs an earlier measured knot to split from. Knots without a lag inherit the current
    // part, so the new part begins with this one.
    if (jump && !measured_.empty()) {
      ++part;
      part_starts_.push_back(static_cast<std::int64_t>(knot) * spacing_);
      jump_unplaced_ = true;
    }
    measured_.push_back(knot);
  }
  // With a spacing of 480, knot 2 covers samples 960 to 1439 and its centre defaults to 1200.
  const double window = static_cast<double>(knot) * static_cast<double>(spacing_);
  const double middle = window + 0.5 * static_cast<double>(spacing_);
  // Within its own window, so that the centres keep their order.
  centres_.push_back(at ? std::clamp(*at, window, window + static_cast<double>(spacing_) - 1.0)
                        : middle);
  lags_.push_back(lag);
  part_.push_back(part);
}

std::optional<std::size_t> EchoDelayTrack::first_measured() const {
  if (measured_.empty()) return std::nullopt;
  return measured_.front();
}

std::optional<EchoDelayTrack::Jump> EchoDelayTrack::unplaced_jump() const {
  if (!jump_unplaced_) return std::nullopt;
  return Jump{measured_[measured_.size() - 2], measured_.back()};
}

void EchoDelayTrack::place_jump(std::int64_t at) {
  if (!jump_unplaced_) return;
  part_starts_.back() = at;
  jump_unplaced_ = false;
}

double EchoDelayTrack::centre(std::size_t knot) const {
  return centres_[knot];
}

// The knot must have a lag: it then counts itself, so n is at least 1 and the means are defined.
// Positions are taken relative to its centre, which makes the line's value at zero the smoothed
// lag.
EchoDelayTrack::Line EchoDelayTrack::smoothed(std::size_t knot) const {
  const std::size_t from = knot >= kSmoothing ? knot - kSmoothing : 0;
  const std::size_t to = std::min(knot + kSmoothing, lags_.size() - 1);
  double n = 0.0;
  double sx = 0.0;
  double sy = 0.0;
  for (std::size_t k = from; k <= to; ++k) {
    if (!lags_[k] || part_[k] != part_[knot]) continue;
    n += 1.0;
    sx += centre(k) - centre(knot);
    sy += *lags_[k];
  }
  const double mx = sx / n;
  const double my = sy / n;
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t k = from; k <= to; ++k) {
    if (!lags_[k] || part_[k] != part_[knot]) continue;
    const double x = centre(k) - centre(knot) - mx;
    sxx += x * x;
    sxy += x * (*lags_[k] - my);
  }
  // With a single measured knot in reach there is no spread to fit, so the line is flat at that
  // knot's lag.
  const double slope = sxx > 0.0 ? sxy / sxx : 0.0;
  return Line{my - slope * mx, slope};
}

double EchoDelayTrack::on_line(std::size_t knot, double n) const {
  // Carried along its slope for as far as the bridge reaches, then held.
  const double c = centre(knot);
  const double reach = static_cast<double>(kBridge) * static_cast<double>(spacing_);
  const Line line = smoothed(knot);
  return line.at_knot + line.per_sample * (std::clamp(n, c - reach, c + reach) - c);
}

double EchoDelayTrack::delay_at(std::int64_t n) const {
  if (measured_.empty()) return 0.0;
  const double x = static_cast<double>(n);
  // The knot whose centre lies at or before n; -1 before the first centre.
  // Each centre lies in its own window, so it is n's knot or the one before.
  auto j = n / spacing_;
  if (j >= static_cast<std::int64_t>(centres_.size()) || centre(static_cast<std::size_t>(j)) > x) {
    --j;
  }
  // The left knot may lie any distance back, but the right one counts only within kBridge knots of
  // j. Its smoothing reads kSmoothing further, which together bounds the look-ahead to
  // kKnotsAhead.
  const auto later = std::upper_bound(
      measured_.begin(), measured_.end(), j,
      [](std::int64_t value, std::size_t knot) { return value < static_cast<std::int64_t>(knot); });
  const bool has_left = later != measured_.begin();
  const bool has_right = later != measured_.end() && static_cast<std::int64_t>(*later) <=
                                                         j + static_cast<std::int64_t>(kBridge);
  if (has_left && has_right) {
    const std::size_t left = *(later - 1);
    const std::size_t right = *later;
    // Interpolating here would smear the jump into a ramp; instead the delay switches lines at the
    // sample where the right knot's part begins.
    if (part_[left] != part_[right]) {
      return x < static_cast<double>(part_starts_[part_[right]]) ? on_line(left, x)
                                                                 : on_line(right, x);
    }
    const double a = smoothed(left).at_knot;
    const double b = smoothed(right).at_knot;
    // Centres at 240 and 720 put sample 360 at t = 0.25, so smoothed values 10 and 12 give 10.5.
    const double t = (x - centre(left)) / (centre(right) - centre(left));
    return a + (b - a) * t;
  }
  if (has_left) return on_line(*(later - 1), x);
  if (has_right) return on_line(*later, x);
  return 0.0;
}

}  // namespace quillmark
