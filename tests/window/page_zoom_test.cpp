/*
 * Runs tables of zoom levels through step_zoom and sane_zoom. Stepping accepts levels that lie
 * between the known ones and stays put at 0.5 and 3.0.
 */
#include "window/page_zoom.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmark {
namespace {

TEST(PageZoom, StepsGoToTheNextKnownLevelAndStopAtTheEnds) {
  const struct {
    double from;
    ZoomStep step;
    double to;
  } cases[] = {
      {1.0, ZoomStep::In, 1.1},    {1.1, ZoomStep::Out, 1.0},
      {1.0, ZoomStep::Out, 0.9},   {0.9, ZoomStep::In, 1.0},
      {1.2, ZoomStep::In, 1.25},   {1.2, ZoomStep::Out, 1.1},  // between steps
      {1.249, ZoomStep::In, 1.5},                              // as good as a step: the next one
      {3.0, ZoomStep::In, 3.0},    {0.5, ZoomStep::Out, 0.5},
      {2.5, ZoomStep::Reset, 1.0}, {0.67, ZoomStep::Out, 0.5},
      {7.0, ZoomStep::In, 1.1},  // an impossible level counts as the default
  };
  for (const auto& c : cases) {
    // Two rows start at 1.0 and two at 1.2, so the message adds the step to tell them apart.
    EXPECT_DOUBLE_EQ(step_zoom(c.from, c.step), c.to)
        << c.from << " step " << static_cast<int>(c.step);
  }
}

TEST(PageZoom, OnlyLevelsInTheRangeAreApplied) {
  const struct {
    double kept;
    double applied;
  } cases[] = {
      {1.25, 1.25},
      {0.5, 0.5},
      {3.0, 3.0},
      {0.1, 1.0},
      {30.0, 1.0},
      {-1.0, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.0},
      {std::numeric_limits<double>::infinity(), 1.0},
  };
  // A level outside the range becomes 1.0, not the nearest end: 30.0 does not give 3.0. NaN
  // compares false with both ends, so it has its own row.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(sane_zoom(c.kept), c.applied) << c.kept;
}

}  // namespace
}  // namespace quillmark
