/*
 * Admits an opening and restarts the interval; a refusal leaves `last_` unchanged.
 */
#include "window/opening_rate.hpp"

namespace quillmark {

bool OpeningRate::admit(bool user_gesture, Clock::time_point now) {
  if (!user_gesture && last_ && now - *last_ < kInterval) return false;
  last_ = now;
  return true;
}

}  // namespace quillmark
