#pragma once

#include <string>
#include "common/expected.hpp"

#include "capture/audio_capture_state.hpp"

namespace quillmark {

// What the page polls while a meeting is recorded. Levels are the highest
// peaks since the previous poll.
struct CaptureStatus {
  bool recording = false;
  double elapsed_seconds = 0.0;
  bool mic = false;
  bool system = false;
  float mic_level = 0.0F;
  float system_level = 0.0F;
};

// Reads the status; reading resets both level meters.
expected<CaptureStatus, std::string> read_capture_status(AudioCaptureState& state);

}  // namespace quillmark
