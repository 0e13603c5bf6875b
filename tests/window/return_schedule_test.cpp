#include "window/return_schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmark {
namespace {

using std::chrono::seconds;

std::vector<long> next_seconds(ReturnSchedule& schedule, int count) {
  std::vector<long> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(std::chrono::duration_cast<seconds>(schedule.next()).count());
  }
  return out;
}

// A few seconds, then doubling up to a minute and staying there; a hosted
// page that loads starts the schedule over.
TEST(ReturnSchedule, DoublesUpToAMinuteAndStartsOverAfterALoad) {
  ReturnSchedule schedule;
  EXPECT_EQ(next_seconds(schedule, 7), (std::vector<long>{5, 10, 20, 40, 60, 60, 60}));
  schedule.restart();
  EXPECT_EQ(next_seconds(schedule, 2), (std::vector<long>{5, 10}));
  ReturnSchedule quick{seconds(1), seconds(3)};
  EXPECT_EQ(next_seconds(quick, 4), (std::vector<long>{1, 2, 3, 3}));
}

}  // namespace
}  // namespace quillmark
