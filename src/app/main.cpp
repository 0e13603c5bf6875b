// quillmark: the desktop window on the hosted app, with the native commands.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/command_line.hpp"
#include "app/linux_updater.hpp"
#include "capture/audio_capture_state.hpp"
#include "commands/command_surface.hpp"
#include "commands/command_table.hpp"
#include "commands/task_runtime.hpp"
#include "common/file_size_signal.hpp"
#include "common/url.hpp"
#include "config/settings.hpp"
#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "platform/log/glib/glib_log_sink.hpp"
#include "platform/paths/xdg/xdg_local_data_dir.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"
#include "window/main_window.hpp"
#include "window/permission_manifest.hpp"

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

// `argv` only serves the updater, to start the new version after an install.
int run(int argc, char** argv) {
  // 1. The shared capture state, with no capture in progress.
  AudioCaptureState state;
  // 4. The built-in settings (the services and the command handler of steps
  // 2 and 3 read them, so they are put together right after).
  const Settings settings = assemble_settings_on_large_stack();
  // Never destroyed: threads let go at exit may still log.
  install_log_sink(new GlibLogSink(settings.package_name));
  // 2. The services: notifications, OS information and the link opener live
  // in the shell; the updater is the same one the headless host uses.
  LinuxUpdater updater(settings, argc, argv);
  TaskRuntime tasks;  // after the updater, so it outlives every update task
  // Never destroyed: a capture still running at exit is left on disk.
  auto* audio = new PulseAudioDeviceLayer(
      {settings.product_name, settings.identifier, settings.package_name, settings.version});
  const XdgLocalDataDir data_dir(settings.identifier);
  const RecordingsRoot recordings(data_dir);
  // 3. The command handler: the command surface.
  RecordingHolds holds;
  // Stops and finishes mix on this worker: the window keeps drawing meanwhile.
  TaskRuntime mixing(1);
  CommandSurface surface({state, holds, recordings, *audio, updater.updater()}, tasks,
                         command_table(), &mixing);

  const auto permissions = resolve_permissions(
      main_capability(settings.remote_permission_pattern, command_names()),
      known_permissions(command_names()));
  if (!permissions) fail("error while running Quillmark: " + permissions.error());

  const auto local_dir = data_dir.app_local_data_dir();
  if (!local_dir) fail("error while running Quillmark: " + local_dir.error());

  // 5. The application, and the setup hook that opens the main window.
#if defined(QUILLMARK_DEV_CERTIFICATE)
  // Development builds only: the demo server's own certificate, trusted for
  // the demo host and nothing else. Release builds trust the system's store.
  WebKitShellConfig shell_config{
      settings, *permissions, surface, *local_dir / "webview", {},
      TestTrust{QUILLMARK_DEV_CERTIFICATE, {std::string(host_without_port(settings.hosted_host))}}};
#else
  WebKitShellConfig shell_config{settings, *permissions, surface, *local_dir / "webview", {}};
#endif
  auto shell = WebKitShell::create(std::move(shell_config));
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

int main(int argc, char** argv) {
  constexpr quillmark::ProgramUsage kUsage{
      "quillmark", "usage: quillmark [--help | --version]\n",
      "Opens the Quillmark window on the hosted meeting-notes app, which records\n"
      "meetings (microphone and system audio) through the app's native commands."};
  // Answered before anything of the window is started: --help opens nothing.
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage)) return *answered;
  quillmark::ignore_file_size_signal();
  return quillmark::run(argc, argv);
}
