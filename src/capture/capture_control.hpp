#pragma once

// Starting and stopping the capture thread of one recording.

#include <filesystem>
#include <memory>
#include <string>

#include "capture/audio_capture_state.hpp"
#include "capture/audio_device_layer.hpp"
#include "capture/capture_options.hpp"
#include "capture/capture_streams.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Starts the capture thread on `audio`, writing each source to its spool
// file; the caller registers the returned capture in the state. The capture
// and its spool writers keep `spools.keep_alive` for as long as they may
// write into the folder. With `options.follow_default_devices` its sources
// follow the default devices (device_follower.hpp). The system's text when
// no thread could be started.
expected<ActiveCapture, std::string> launch_capture(AudioDeviceLayer& audio, std::string id,
                                                    std::filesystem::path folder, SpoolPaths spools,
                                                    CaptureOptions options = {});

// Asks the capture to stop and waits for its thread: Complete once both spool
// files are complete and closed, WritersPending when a disk did not take
// what was queued within kWriterWaitBound (those writers finish by
// themselves). kCaptureThreadPanicked when the thread ended by a failure
// (whatever reached the files stays there).
expected<CaptureEnd, std::string> end_capture(ActiveCapture& capture);

}  // namespace quillmark
