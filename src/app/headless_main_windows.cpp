// quillmark-headless for Windows: the same commands and state as on Linux,
// over WASAPI and the user's local application-data folder; updates through
// WinHTTP and the downloaded installer.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "app/command_line.hpp"
#include "app/windows_updater.hpp"
#include "capture/audio_capture_state.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "common/file_size_signal.hpp"
#include "config/settings.hpp"
#include "platform/audio/wasapi/wasapi_device_layer.hpp"
#include "platform/log/stderr/stderr_log_sink.hpp"
#include "platform/paths/known_folder/known_folder_local_data_dir.hpp"
#include "platform/shell/headless/headless_host.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace {

[[maybe_unused]] constexpr quillmark::ProgramUsage kUsage{
    "quillmark-headless",
    "usage: quillmark-headless [--help | --version]\n",
    "Serves Quillmark's commands without a window: one JSON request per line on\n"
    "standard input, one JSON answer per line on standard output. Recordings live\n"
    "in %LOCALAPPDATA%\\<identifier>\\recordings."};

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifndef QUILLMARK_WASAPI_RENDER_STAND_IN
  // The Wine test build takes options of its own (below).
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage)) return *answered;
#endif
  quillmark::ignore_file_size_signal();
  // JSON lines end in "\n" on every platform: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::ios::sync_with_stdio(false);
  // Answers are written under the host's lock from several threads; a tied
  // cin would flush cout from the reading thread without it.
  std::cin.tie(nullptr);

  // Never destroyed: threads let go at exit may still log.
  quillmark::install_log_sink(new quillmark::StderrLogSink);
  const quillmark::Settings settings = quillmark::assemble_settings();
  const quillmark::KnownFolderLocalDataDir data_dir(settings.identifier);
  const quillmark::RecordingsRoot recordings(data_dir);
  quillmark::WindowsUpdater updater(settings, data_dir);
  quillmark::AudioCaptureState state;
  quillmark::TaskRuntime tasks;
  quillmark::WasapiOptions options;
#ifdef QUILLMARK_WASAPI_RENDER_STAND_IN
  // Test build only: Wine cannot capture a render endpoint in loopback, so the
  // sink's monitor (a capture endpoint) stands in for it.
  options.render_stand_in_name = QUILLMARK_WASAPI_RENDER_STAND_IN;
  // --failing-event N: the N-th event the audio layer creates fails, as when
  // the system has none left.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--failing-event") {
      options.failing_event = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
#endif
  // Never destroyed: a capture still running when input ends is left to the
  // process exit (it stays on disk as unfinished) and keeps using the layer.
  auto* audio = new quillmark::WasapiDeviceLayer(options);
  quillmark::RecordingHolds holds;
  quillmark::CommandSurface surface({state, holds, recordings, *audio, updater.updater()}, tasks);
  quillmark::HeadlessHost host(surface, tasks, std::cout);
  return host.run(std::cin);
}
