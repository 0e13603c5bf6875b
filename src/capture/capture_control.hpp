#pragma once

// Starting and stopping the one capture that can run at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"
#include "common/expected.hpp"

namespace quillmark {

inline constexpr char kCaptureAlreadyInProgress[] = "Capture already in progress.";
inline constexpr char kNoCaptureInProgress[] = "No capture in progress.";
inline constexpr char kCaptureThreadPanicked[] = "Capture thread panicked.";

// Creates the recording folder, starts the capture thread on the app's audio
// layer and registers the capture; answers the new recording id. The state's
// lock is held throughout, so two starts can never both find it idle.
expected<std::string, std::string> start_audio_capture(const AppContext& app,
                                                       AudioCaptureState& state);

// Takes the running capture out of the state, stops it, waits for its thread
// and answers the recording mixed down (or the mixdown's message unchanged).
expected<std::vector<std::uint8_t>, std::string> stop_audio_capture(AudioCaptureState& state);

}  // namespace quillmark
