/*
 * Reads the optional only once a guard was obtained, so failure to lock short-circuits to true.
 */
#include "capture/audio_capture_state.hpp"

namespace quillmark {

bool AudioCaptureState::capture_running_or_unknown() {
  auto guard = active_.lock();
  return !guard || (**guard).has_value();
}

}  // namespace quillmark
