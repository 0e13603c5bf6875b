#pragma once

#include <memory>

#include "capture/sleep_inhibitor.hpp"

namespace quillmark {

// Sleep held off on Windows by a power request (PowerCreateRequest with
// PowerRequestSystemRequired): the system does not sleep for idleness while
// the request is set, and powercfg /requests lists it with its reason. The
// display may still turn off, and the user may still sleep or shut down the
// computer. A request is a handle, so a hold is let go from any thread, and
// by the system when the process ends.
class PowerRequestSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                            SleepHoldOutcome outcome) override;
};

}  // namespace quillmark
