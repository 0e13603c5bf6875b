#pragma once

// A recording from start to stop: the capture state, the audio layer and the
// recording store meet here.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "common/expected.hpp"
#include "recordings/recordings_root.hpp"

namespace quillmark {

// Creates a new recording's folder, starts capturing into it on `audio` and
// registers the capture; answers the recording's id. The state's lock is
// held throughout, so two starts can never both find it idle.
expected<std::string, std::string> begin_recording(AudioCaptureState& state,
                                                   const RecordingsRoot& root,
                                                   AudioDeviceLayer& audio);

// Takes the running capture out of the state, stops it, waits for its thread
// and answers the recording mixed down (or the mixdown's message unchanged).
expected<std::vector<std::uint8_t>, std::string> end_recording(AudioCaptureState& state);

}  // namespace quillmark
