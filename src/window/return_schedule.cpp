/*
 * Hands out the stored wait and stores its capped double.
 */
#include "window/return_schedule.hpp"

#include <algorithm>

namespace quillmark {

ReturnSchedule::Delay ReturnSchedule::next() {
  // Needed when first_ exceeds longest_: restart() stores it uncapped.
  const Delay now = std::min(next_, longest_);
  // With the defaults, 40 s gives 60, not 80.
  next_ = std::min(now * 2, longest_);
  return now;
}

}  // namespace quillmark
