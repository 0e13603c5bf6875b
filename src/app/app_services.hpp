#pragma once

// What every executable builds before its front end (the window or the
// headless host), in the one order each piece needs the ones before it: the
// settings, the log sink, the data folder and its recordings, the updater,
// the ways of keeping the computer awake (empty, for the executable to
// fill), the capture state, the audio layer and the task runtime.
// `Backends` names the platform's (linux_backends.hpp, windows_backends.hpp):
//   static LogSink* make_log_sink(const Settings&);
//   using DataDir = ...;   // a LocalDataDir made from the identifier
//   using Updater = ...;   // with updater(), the UpdateService
//   static Updater make_updater(const Settings&, const LocalDataDir&, int argc, char** argv);
//   static AudioDeviceLayer* make_audio(const Settings&, int argc, char** argv);
//   using Mixing = ...;    // with tools(), the mixdown's codecs and canceller

#include <utility>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "capture/sleep_inhibitors.hpp"
#include "commands/command_services.hpp"
#include "commands/task_runtime.hpp"
#include "common/log.hpp"
#include "config/settings.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace quillmark {

// Installs the process's log sink where it stands among the members: before
// anything after it may log. The sink is never destroyed: threads let go at
// exit may still log.
struct LogSinkInstalled {
  explicit LogSinkInstalled(LogSink* sink) noexcept { install_log_sink(sink); }
};

template <class Backends>
struct AppServices {
  // `argv` serves the updater (to start the new version after an install)
  // and test builds' options.
  AppServices(Settings assembled, int argc, char** argv)
      : settings(std::move(assembled)),
        logging(Backends::make_log_sink(settings)),
        data_dir(settings.identifier),
        recordings(data_dir),
        updater(Backends::make_updater(settings, data_dir, argc, argv)),
        audio(*Backends::make_audio(settings, argc, argv)) {}

  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // What the commands use; alive as long as this.
  CommandServices command_services() {
    return {capture_state, holds, recordings, audio, updater.updater(), sleep, mixing.tools()};
  }

  const Settings settings;
  LogSinkInstalled logging;
  const typename Backends::DataDir data_dir;
  const RecordingsRoot recordings;
  typename Backends::Updater updater;
  // The executable adds its ways of keeping the computer awake before any
  // command runs; before the capture state, whose running capture may hold
  // one of them at exit.
  SleepInhibitors sleep;
  AudioCaptureState capture_state;  // no capture in progress
  RecordingHolds holds;
  // Never destroyed: a capture still running at exit is left on disk (an
  // unfinished recording) and keeps using the layer until the process ends.
  AudioDeviceLayer& audio;
  const typename Backends::Mixing mixing{};
  // Last, so that every task it runs ends before what the task uses goes.
  TaskRuntime tasks;
};

}  // namespace quillmark
