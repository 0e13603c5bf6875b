#pragma once

// Starting and stopping the capture thread of one recording.

#include <filesystem>
#include <string>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "capture/capture_streams.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Starts the capture thread on `audio`, writing each source to its spool
// file; the caller registers the returned capture in the state. The system's
// text when no thread could be started.
expected<ActiveCapture, std::string> launch_capture(AudioDeviceLayer& audio, std::string id,
                                                    std::filesystem::path folder, SpoolPaths spools);

// Asks the capture to stop and waits for its thread, after which both spool
// files are complete and closed. kCaptureThreadPanicked when the thread
// ended by a failure (whatever reached the files stays there).
expected<void, std::string> end_capture(ActiveCapture& capture);

}  // namespace quillmark
