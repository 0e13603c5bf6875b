#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/sleep_inhibitor.hpp"

namespace quillmark {

// The machine's ways of holding sleep off, in order of preference: each is
// asked only when the ones before it could not (the desktop's session
// manager first, which also keeps the screen on, then logind). With none, or
// when none can, the capture records all the same, and the log says once
// that sleep is not held off.
class SleepInhibitors final : public SleepInhibitor {
 public:
  SleepInhibitors() = default;
  SleepInhibitors(const SleepInhibitors&) = delete;
  SleepInhibitors& operator=(const SleepInhibitors&) = delete;

  // Before the first capture starts; `name` is the log's for it.
  void add(std::string name, std::unique_ptr<SleepInhibitor> backend);

  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                            SleepHoldOutcome outcome) override;

  struct Backend {
    std::string name;
    std::unique_ptr<SleepInhibitor> inhibitor;
  };

 private:
  // Shared with every request in flight: a backend may answer after this
  // object is gone (at exit).
  std::shared_ptr<std::vector<Backend>> backends_ = std::make_shared<std::vector<Backend>>();
  std::shared_ptr<std::atomic<bool>> warned_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quillmark
