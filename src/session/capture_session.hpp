#pragma once

// A recording from start to stop: the capture state, the audio layer and the
// recording store meet here. Each function is named after the command that
// calls it; a command that answers off the caller's thread has a quick half
// under its own name and a slow one, complete_<command>.

#include <chrono>
#include <string>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "capture/capture_options.hpp"
#include "capture/capture_status.hpp"
#include "capture/sleep_inhibitor.hpp"
#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/mixdown_tools.hpp"
#include "recordings/output_choice.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace quillmark::session {

// How long a start waits for the disk to make the recording's folder.
inline constexpr std::chrono::milliseconds kFolderMakingLimit{3000};

// Creates a new recording's folder, starts capturing into it on `audio` and
// registers the capture; answers the recording's id. The state's lock is
// held throughout, so two starts can never both find it idle. A disk that
// has not made the folder within `folder_limit` gets the answer
// kRecordingFolderNoAnswer, and nothing is left running. A capture that
// started asks `sleep` to keep the computer awake until it ends. `options`
// are the page's choices for the capture.
expected<std::string, std::string> start_audio_capture(
    AudioCaptureState& state, const RecordingsRoot& root, AudioDeviceLayer& audio,
    SleepInhibitor& sleep, const CaptureOptions& options = {},
    std::chrono::milliseconds folder_limit = kFolderMakingLimit);

// The running capture's status and levels (see capture/capture_status.hpp).
expected<CaptureStatus, std::string> get_audio_capture_status(AudioCaptureState& state);

// A capture taken out of the state by a stop, its recording held until the
// stop has answered, and the file the stop answers with.
struct StoppedCapture {
  ActiveCapture capture;
  RecordingHolds::Hold hold;
  OutputChoice output{};
  MixdownTools tools{};
};

// Takes the running capture out of the state. Its recording is held before
// it leaves the state (see recording_holds.hpp). Quick: the caller's thread.
// An `output` this build cannot make is refused first, and the capture runs
// on.
expected<StoppedCapture, std::string> stop_audio_capture(AudioCaptureState& state,
                                                         RecordingHolds& holds,
                                                         OutputChoice output = {},
                                                         const MixdownTools& tools = {});

// Stops the taken capture, waits for its thread and answers the recording
// mixed down into the file its stop asked for (or the mixdown's message
// unchanged). Takes as long as the mix; the computer may sleep again once the
// capture has ended, before the mix.
expected<ReadOnlyFile, std::string> complete_stop_audio_capture(StoppedCapture stopped);

}  // namespace quillmark::session
