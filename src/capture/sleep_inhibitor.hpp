#pragma once

// Keeping the computer awake while a capture runs: an idle suspend in the
// middle of a long meeting in which the user only listens would stop the
// capture, and the recording would end there. The system's ways of holding
// sleep off (the desktop's session manager, logind) are backends; the
// capture knows only this.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillmark {

// What the desktop shows beside the app in its list of what holds sleep off.
inline constexpr std::string_view kRecordingSleepReason = "Recording a meeting";

// One request that the computer neither idles nor suspends. Destroying it
// ends the request, on any thread, without waiting for the system; a
// process that ends ends its requests with it (the system drops what the
// process held: its descriptor, its bus name).
class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

// How a request turned out once the system answered: whether sleep is held
// off, and if not, why (the system's words). Called at most once, on any
// thread, possibly after the hold was destroyed.
using SleepHoldOutcome = std::function<void(bool held, std::string detail)>;

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks the system to hold off idle and suspend (never logout or shutdown:
  // those stay the user's) for `reason`. Never waits for the answer: a start
  // must not hang on a slow system service.
  virtual std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                                    SleepHoldOutcome outcome) = 0;
};

}  // namespace quillmark
