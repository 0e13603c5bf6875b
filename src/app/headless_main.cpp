// quillmark-headless: the application's commands, state and platform services
// without a window, spoken to over standard input and output.
#include <iostream>

#include "app/command_line.hpp"
#include "app/linux_updater.hpp"
#include "capture/audio_capture_state.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "common/file_size_signal.hpp"
#include "config/settings.hpp"
#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "platform/log/glib/glib_log_sink.hpp"
#include "platform/paths/xdg/xdg_local_data_dir.hpp"
#include "platform/shell/headless/headless_host.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace {

constexpr quillmark::ProgramUsage kUsage{
    "quillmark-headless",
    "usage: quillmark-headless [--help | --version]\n",
    "Serves Quillmark's commands without a window: one JSON request per line on\n"
    "standard input, {\"call\": NAME, \"args\": ANY, \"seq\": ANY}, one JSON answer per\n"
    "line on standard output, {\"seq\":...,\"ok\":RESULT} or {\"seq\":...,\"error\":\"MESSAGE\"}.\n"
    "Recordings live in $XDG_DATA_HOME/<identifier>/recordings. At end of input the\n"
    "host waits for pending update tasks and exits."};

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage)) return *answered;
  quillmark::ignore_file_size_signal();
  std::ios::sync_with_stdio(false);
  // Answers are written and flushed only under the host's lock, from task
  // threads too. A cin tied to cout would flush cout from the reading thread
  // without that lock, racing a task's write and sending its answer twice.
  std::cin.tie(nullptr);
  const quillmark::Settings settings = quillmark::assemble_settings();
  // Never destroyed: threads let go at exit may still log.
  quillmark::install_log_sink(new quillmark::GlibLogSink(settings.package_name));
  // Before the task runtime, so that it outlives every update task.
  quillmark::LinuxUpdater updater(settings, argc, argv);
  const quillmark::XdgLocalDataDir data_dir(settings.identifier);
  const quillmark::RecordingsRoot recordings(data_dir);
  quillmark::AudioCaptureState state;
  quillmark::TaskRuntime tasks;
  // Never destroyed: a capture still running when input ends is left to the
  // process exit (it stays on disk as unfinished) and keeps using the layer.
  auto* audio = new quillmark::PulseAudioDeviceLayer(
      {settings.product_name, settings.identifier, settings.package_name, settings.version});
  quillmark::RecordingHolds holds;
  // Without a worker: stops and finishes answer in input order, like every
  // inline command.
  quillmark::CommandSurface surface({state, holds, recordings, *audio, updater.updater()}, tasks);
  quillmark::HeadlessHost host(surface, tasks, std::cout);
  return host.run(std::cin);
}
