#pragma once

// A recording from start to stop: the capture state, the audio layer and the
// recording store meet here.

#include <chrono>
#include <string>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace quillmark {

// How long a start waits for the disk to make the recording's folder.
inline constexpr std::chrono::milliseconds kFolderMakingLimit{3000};

// Creates a new recording's folder, starts capturing into it on `audio` and
// registers the capture; answers the recording's id. The state's lock is
// held throughout, so two starts can never both find it idle. A disk that
// has not made the folder within `folder_limit` gets the answer
// kRecordingFolderNoAnswer, and nothing is left running.
expected<std::string, std::string> begin_recording(
    AudioCaptureState& state, const RecordingsRoot& root, AudioDeviceLayer& audio,
    std::chrono::milliseconds folder_limit = kFolderMakingLimit);

// A capture taken out of the state by a stop, its recording held until the
// stop has answered.
struct StoppedCapture {
  ActiveCapture capture;
  RecordingHolds::Hold hold;
};

// Takes the running capture out of the state. Its recording is held before
// it leaves the state (see recording_holds.hpp). Quick: the caller's thread.
expected<StoppedCapture, std::string> take_recording(AudioCaptureState& state,
                                                     RecordingHolds& holds);

// Stops the taken capture, waits for its thread and answers the recording
// mixed down (or the mixdown's message unchanged). Takes as long as the mix.
expected<ReadOnlyFile, std::string> end_recording(StoppedCapture stopped);

}  // namespace quillmark
