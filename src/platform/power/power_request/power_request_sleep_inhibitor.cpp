/*
 * Creates and sets a Windows power request on the calling thread and calls the outcome before
 * returning. The caller gets a hold even on failure, empty when no request could be created; the
 * hold owns the handle, and its destructor ends the request.
 */
#include "platform/power/power_request/power_request_sleep_inhibitor.hpp"

#include <windows.h>

#include <string>

#include "common/utf16.hpp"

namespace quillmark {
namespace {

class PowerRequestHold final : public SleepHold {
 public:
  explicit PowerRequestHold(HANDLE request) : request_(request) {}
  PowerRequestHold(const PowerRequestHold&) = delete;
  PowerRequestHold& operator=(const PowerRequestHold&) = delete;
  ~PowerRequestHold() override {
    if (request_ == INVALID_HANDLE_VALUE) return;
    PowerClearRequest(request_, PowerRequestSystemRequired);
    CloseHandle(request_);
  }

 private:
  HANDLE request_;
};

// Reads the thread's last error, so it must be called before another Windows call can replace it.
std::string failure(const char* call) {
  return std::string(call) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::unique_ptr<SleepHold> PowerRequestSleepInhibitor::hold_off_sleep(std::string_view reason,
                                                                      SleepHoldOutcome outcome) {
  // A named, writable copy: SimpleReasonString is a non-const pointer that must stay valid through
  // PowerCreateRequest.
  std::wstring text = widen(reason);
  REASON_CONTEXT context{};
  context.Version = POWER_REQUEST_CONTEXT_VERSION;
  context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
  context.Reason.SimpleReasonString = text.data();
  HANDLE request = PowerCreateRequest(&context);
  if (request == INVALID_HANDLE_VALUE) {
    if (outcome) outcome(false, failure("PowerCreateRequest"));
    return std::make_unique<PowerRequestHold>(INVALID_HANDLE_VALUE);
  }
  // Owns the handle before PowerSetRequest is tried, so a failure there still closes it.
  auto hold = std::make_unique<PowerRequestHold>(request);
  if (PowerSetRequest(request, PowerRequestSystemRequired) == FALSE) {
    if (outcome) outcome(false, failure("PowerSetRequest"));
    return hold;
  }
  if (outcome) outcome(true, {});
  return hold;
}

}  // namespace quillmark
