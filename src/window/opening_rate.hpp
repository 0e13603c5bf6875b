#pragma once

#include <chrono>
#include <optional>

namespace quillmark {

// How often the window may hand addresses to the system's default handler.
// An opening that a user gesture started always goes through; any other only
// when nothing was opened in the second before it. A page that navigates to
// outside addresses in a loop opens at most one a second, not a flood of
// browser tabs or mail drafts.
class OpeningRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);

  // Whether an opening may happen now; an admitted one counts from `now`.
  bool admit(bool user_gesture, Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace quillmark
