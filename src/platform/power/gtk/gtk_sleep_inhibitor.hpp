#pragma once

#include <memory>

#include "capture/sleep_inhibitor.hpp"

namespace quillmark {

// Sleep and the screen's idle blanking held off through the process's
// GtkApplication (gtk_application_inhibit), which asks the desktop's session
// manager and names the app's window as the one to look at. GTK runs on the
// main thread: holds are taken and let go there, whichever thread asks. A
// desktop without such a manager says so, and the next way is tried.
class GtkSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                            SleepHoldOutcome outcome) override;
};

}  // namespace quillmark
