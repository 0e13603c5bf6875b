// quillmark: the desktop window on the hosted app, with the native commands.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/main_window.hpp"
#include "app/permission_manifest.hpp"
#include "app/settings.hpp"
#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "platform/paths/xdg/xdg_local_data_dir.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"

namespace quillmark {
namespace {

constexpr std::size_t kSettingsStack = std::size_t{8} << 20U;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// The settings are assembled once, on a thread of their own with an 8 MiB
// stack, while start-up waits for it.
Settings assemble_settings_on_large_stack() {
  struct Job {
    std::optional<Settings> settings;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSettingsStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& j = *static_cast<Job*>(data);
        try {
          j.settings = assemble_settings();
        } catch (const std::exception& e) {
          j.failure = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.settings) fail("error while running Quillmark: the settings could not be assembled: " + job.failure);
  return std::move(*job.settings);
}

int run() {
  // 1. The shared capture state, with no capture in progress.
  AudioCaptureState state;
  // 2-3. The services (notifications, OS information, link opener) live in
  // the shell; the command handler is the command surface, set up below
  // once the settings it reads exist.
  TaskRuntime tasks;
  // 4. The built-in settings.
  const Settings settings = assemble_settings_on_large_stack();
  const XdgLocalDataDir data_dir(settings.identifier);
  AppContext app{settings, data_dir};
  CommandSurface surface(app, state, tasks);

  const auto permissions =
      resolve_permissions(main_capability(settings.remote_permission_pattern), known_permissions());
  if (!permissions) fail("error while running Quillmark: " + permissions.error());

  const auto local_dir = data_dir.app_local_data_dir();
  if (!local_dir) fail("error while running Quillmark: " + local_dir.error());

  // 5. The application, and the setup hook that opens the main window.
  auto shell = WebKitShell::create(WebKitShellConfig{
      settings, *permissions, surface, *local_dir / "webview", {}});
  if (!shell) fail("error while running Quillmark: " + shell.error());
  if (const auto created = create_main_window(**shell, settings); !created) {
    fail("error while running Quillmark: " + created.error());
  }
  // 6. The event loop, until the window is closed. Nothing runs at exit: a
  // capture still running stays on disk for the next start to offer.
  if (const auto ran = (*shell)->run_event_loop(); !ran) {
    fail("error while running Quillmark: " + ran.error());
  }
  std::fflush(stdout);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace
}  // namespace quillmark

int main() { return quillmark::run(); }
