/*
 * Moves a zoom level along an ascending table, after sane_zoom() has replaced an unusable level
 * with the default.
 */
#include "window/page_zoom.hpp"

#include <array>
#include <cmath>

namespace quillmark {
namespace {

constexpr std::array kSteps = {kSmallestZoom, 0.67, 0.75, 0.8, 0.9, kDefaultZoom, 1.1,
                               1.25,          1.5,  1.75, 2.0, 2.5, kLargestZoom};
// Levels this close count as the same step.
constexpr double kSame = 0.005;

}  // namespace

double step_zoom(double current, ZoomStep step) {
  current = sane_zoom(current);
  switch (step) {
    case ZoomStep::In:
      for (const double level : kSteps) {
        // The margin stops a tiny step: from 1.098, 1.1 counts as the current step and the result
        // is 1.25.
        if (level > current + kSame) return level;
      }
      return kLargestZoom;
    case ZoomStep::Out:
      for (auto it = kSteps.rbegin(); it != kSteps.rend(); ++it) {
        if (*it < current - kSame) return *it;
      }
      return kSmallestZoom;
    case ZoomStep::Reset:
      break;
  }
  return kDefaultZoom;
}

double sane_zoom(double level) {
  // NaN fails both range comparisons, so without isfinite() it would be returned as a level.
  if (!std::isfinite(level) || level < kSmallestZoom - kSame || level > kLargestZoom + kSame) {
    return kDefaultZoom;
  }
  return level;
}

}  // namespace quillmark
