#pragma once

#include <chrono>

namespace quillmark {

// When the offline page looks again whether the hosted app answers: a few
// seconds after it shows, then twice as long each time up to a minute, so
// that a service that stays down is not asked many times a minute, while
// one that was only briefly away is back soon. A hosted page that loads
// starts it over.
class ReturnSchedule {
 public:
  using Delay = std::chrono::milliseconds;

  constexpr ReturnSchedule() = default;
  constexpr ReturnSchedule(Delay first, Delay longest)
      : first_(first), longest_(longest), next_(first) {}

  // How long to wait before the next look; each call waits longer.
  Delay next();
  // A hosted page loaded: the next time the offline page shows, begin again.
  void restart() { next_ = first_; }

 private:
  Delay first_{std::chrono::seconds(5)};
  Delay longest_{std::chrono::seconds(60)};
  Delay next_{first_};
};

}  // namespace quillmark
