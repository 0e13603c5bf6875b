#pragma once

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "capture/sleep_inhibitor.hpp"
#include "recordings/mixdown_tools.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"
#include "updater/update_service.hpp"

namespace quillmark {

// Everything a command may use, owned by whoever runs the app (the window or
// the headless host) and alive for as long as any command can run. Each one
// always exists: a machine without audio devices has a layer that finds
// none, a build without updates has a service that says so.
struct CommandServices {
  AudioCaptureState& capture_state;
  RecordingHolds& holds;  // the recordings stops and finishes are mixing
  const RecordingsRoot& recordings;
  AudioDeviceLayer& audio;
  const UpdateService& updates;
  SleepInhibitor& sleep;  // keeps the computer awake while a capture runs
  // The codecs and the echo canceller a stop or finish may be asked for;
  // a build without one answers that it has none.
  MixdownTools mixdown{};
};

}  // namespace quillmark
