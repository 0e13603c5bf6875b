#include "window/opening_rate.hpp"

#include <gtest/gtest.h>

namespace quillmark {
namespace {

using namespace std::chrono_literals;

TEST(OpeningRate, GesturesAlwaysOpenOthersAtMostOnceASecond) {
  OpeningRate rate;
  const OpeningRate::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    bool gesture;
    bool admitted;
  };
  const Step steps[] = {
      {0ms, false, true},                             // the first opening needs no gesture
      {300ms, false, false},                          // a second one within the second does
      {999ms, false, false}, {1000ms, false, true},   // a full second later it goes through
      {1100ms, true, true},                           // a gesture always does ...
      {1200ms, true, true},  {1900ms, false, false},  // ... and counts: nothing else until 2200 ms
      {2200ms, false, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(rate.admit(s.gesture, t0 + s.at), s.admitted) << s.at.count() << " ms";
  }
}

}  // namespace
}  // namespace quillmark
