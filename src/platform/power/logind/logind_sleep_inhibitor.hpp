#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/sleep_inhibitor.hpp"

namespace quillmark {

// Sleep held off by logind (org.freedesktop.login1 on the system bus): an
// inhibitor lock "sleep:idle" in "block" mode, which lasts as long as the
// descriptor logind hands back stays open. Shutdown and logout are not
// asked for. What a headless machine has, and a desktop whose session
// manager cannot. The bus calls run on a thread of this object's, so no
// caller waits for logind or for the authorisation it asks of polkit.
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  // `who` is the app's name as `systemd-inhibit --list` shows it.
  explicit LogindSleepInhibitor(std::string who);
  ~LogindSleepInhibitor() override;
  LogindSleepInhibitor(const LogindSleepInhibitor&) = delete;
  LogindSleepInhibitor& operator=(const LogindSleepInhibitor&) = delete;

  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                            SleepHoldOutcome outcome) override;

  struct Request;

 private:
  void serve();

  std::string who_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopping_ = false;
  std::thread worker_;  // started by the first request
};

}  // namespace quillmark
