/*
 * Moves work onto the thread that owns GLib's default main context, running it directly when
 * already there.
 */
#include "platform/shell/webkitgtk/main_loop.hpp"

#include <glib.h>

#include <memory>

#include "platform/shell/webkitgtk/glib_ptr.hpp"

namespace quillmark {

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

void run_on_main(std::move_only_function<void()> task) {
  using Task = std::move_only_function<void()>;
  if (on_main_thread()) {
    task();
    return;
  }
  // Default priority puts the task ahead of ordinary idle work; destroy_notify frees it after its
  // single run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      give_to_c(std::make_unique<Task>(std::move(task))), destroy_notify<Task>);
}

}  // namespace quillmark
