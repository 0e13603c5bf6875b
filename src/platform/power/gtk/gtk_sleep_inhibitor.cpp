#include "platform/power/gtk/gtk_sleep_inhibitor.hpp"

#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace quillmark {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One hold as GTK knows it. Touched on the main thread only.
struct Inhibition {
  std::string reason;
  SleepHoldOutcome outcome;
  std::unique_ptr<GtkApplication, ObjectUnref> application;  // while it holds a cookie
  guint cookie = 0;
  bool released = false;
};

// Runs `work` on the main thread: at once when called there, otherwise from
// the main loop, in the order asked.
template <typename Work>
void on_main_thread(Work work) {
  auto* owned = new Work(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<Work*>(data); });
}

void take(const std::shared_ptr<Inhibition>& inhibition) {
  if (inhibition->released) return;
  GApplication* any = g_application_get_default();
  if (any == nullptr || !GTK_IS_APPLICATION(any)) {
    if (inhibition->outcome) inhibition->outcome(false, "the process has no GTK application");
    return;
  }
  GtkApplication* application = GTK_APPLICATION(any);
  // Idle (the screen blanking, the session going idle) and suspend; never
  // logout or the user switch: leaving stays the user's to decide.
  const auto flags = static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_SUSPEND |
                                                             GTK_APPLICATION_INHIBIT_IDLE);
  inhibition->cookie =
      gtk_application_inhibit(application, gtk_application_get_active_window(application), flags,
                              inhibition->reason.c_str());
  if (inhibition->cookie != 0) {
    inhibition->application.reset(GTK_APPLICATION(g_object_ref(application)));
  }
  if (inhibition->outcome) {
    inhibition->outcome(inhibition->cookie != 0, inhibition->cookie != 0
                                                     ? std::string()
                                                     : "the desktop has no session manager that "
                                                       "takes the request");
  }
}

void let_go(const std::shared_ptr<Inhibition>& inhibition) {
  inhibition->released = true;
  if (inhibition->cookie == 0) return;
  gtk_application_uninhibit(inhibition->application.get(), inhibition->cookie);
  inhibition->cookie = 0;
  inhibition->application.reset();
}

class GtkHold final : public SleepHold {
 public:
  explicit GtkHold(std::shared_ptr<Inhibition> inhibition) : inhibition_(std::move(inhibition)) {}
  GtkHold(const GtkHold&) = delete;
  GtkHold& operator=(const GtkHold&) = delete;
  ~GtkHold() override {
    on_main_thread([inhibition = std::move(inhibition_)] { let_go(inhibition); });
  }

 private:
  std::shared_ptr<Inhibition> inhibition_;
};

}  // namespace

std::unique_ptr<SleepHold> GtkSleepInhibitor::hold_off_sleep(std::string_view reason,
                                                             SleepHoldOutcome outcome) {
  auto inhibition = std::make_shared<Inhibition>();
  inhibition->reason = std::string(reason);
  inhibition->outcome = std::move(outcome);
  on_main_thread([inhibition] { take(inhibition); });
  return std::make_unique<GtkHold>(std::move(inhibition));
}

}  // namespace quillmark
