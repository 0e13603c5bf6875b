// quillmark: the desktop window on the hosted app, with the native commands.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/app_services.hpp"
#include "app/command_line.hpp"
#include "app/linux_backends.hpp"
#include "app/user_locale.hpp"
#include "commands/command_surface.hpp"
#include "commands/command_table.hpp"
#include "commands/task_runtime.hpp"
#include "common/file_size_signal.hpp"
#include "common/url.hpp"
#include "config/settings.hpp"
#include "platform/power/gtk/gtk_sleep_inhibitor.hpp"
#include "platform/power/logind/logind_sleep_inhibitor.hpp"
#include "platform/shell/webkitgtk/pinned_certificate_trust.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "window/main_window.hpp"
#include "window/permission_manifest.hpp"
#include "window/window_preferences.hpp"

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
  if (!job.settings)
    fail("error while running Quillmark: the settings could not be assembled: " + job.failure);
  return std::move(*job.settings);
}

// `argv` only serves the updater, to start the new version after an install.
int run(int argc, char** argv) {
  // 1. The services every executable builds (app_services.hpp), from the
  // built-in settings; the updater is the same one the headless host uses.
  AppServices<LinuxBackends> app(assemble_settings_on_large_stack(), argc, argv);
  const Settings& settings = app.settings;
  // While recording: the desktop's session manager through GTK (suspend and
  // the screen's idle blanking), else logind (suspend and idle).
  app.sleep.add("session manager", std::make_unique<GtkSleepInhibitor>());
  app.sleep.add("logind", std::make_unique<LogindSleepInhibitor>(settings.product_name));

  // 2. The command handler: the command surface. Stops and finishes mix on a
  // worker of their own: the window keeps drawing meanwhile.
  TaskRuntime mixing(1);
  CommandSurface surface(app.command_services(), app.tasks, command_table(), &mixing);

  // 3. What the page may call, from where.
  const auto permissions =
      resolve_permissions(main_capability(settings.remote_permission_pattern, command_names()),
                          known_permissions(command_names()));
  if (!permissions) fail("error while running Quillmark: " + permissions.error());

  const auto local_dir = app.data_dir.app_local_data_dir();
  if (!local_dir) fail("error while running Quillmark: " + local_dir.error());

    // 4. The shell, whose services are the notifications, the OS information
    // and the link opener, and the main window in it.
#if defined(QUILLMARK_DEV_CERTIFICATE)
  // Development builds only: the demo server's own certificate, trusted for
  // the demo host and nothing else. Release builds trust the system's store.
  WebKitShellConfig shell_config{
      settings,
      *permissions,
      surface,
      *local_dir / "webview",
      {},
      std::make_shared<PinnedCertificateTrust>(
          QUILLMARK_DEV_CERTIFICATE,
          std::vector<std::string>{std::string(host_without_port(settings.hosted_host))}),
      *local_dir / kWindowPreferencesFileName};
#else
  WebKitShellConfig shell_config{settings,
                                 *permissions,
                                 surface,
                                 *local_dir / "webview",
                                 {},
                                 std::make_shared<SystemTlsTrust>(),
                                 *local_dir / kWindowPreferencesFileName};
#endif
  auto shell = WebKitShell::create(std::move(shell_config));
  if (!shell) fail("error while running Quillmark: " + shell.error());
  if (const auto created = create_main_window(**shell, settings); !created) {
    fail("error while running Quillmark: " + created.error());
  }
  // 5. The event loop, until the window is closed. Nothing runs at exit: a
  // capture still running stays on disk for the next start to offer.
  if (const auto ran = (*shell)->run_event_loop(); !ran) {
    fail("error while running Quillmark: " + ran.error());
  }
  std::fflush(stdout);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  constexpr quillmark::ProgramUsage kUsage{
      "quillmark", "usage: quillmark [--help | --version]\n",
      "Opens the Quillmark window on the hosted meeting-notes app, which records\n"
      "meetings (microphone and system audio) through the app's native commands."};
  // Answered before anything of the window is started: --help opens nothing.
  // GTK would set every category of the locale at its start, numbers too.
  gtk_disable_setlocale();
  quillmark::use_user_locale();
  // The desktop finds the app's entry and icon by this name (the Wayland app
  // id), so it is the identifier, set before GTK or the log use it.
  g_set_prgname(quillmark::build::kIdentifier);
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage))
    return *answered;
  quillmark::ignore_file_size_signal();
  return quillmark::run(argc, argv);
}
