#include "capture/audio_capture_state.hpp"

namespace quillmark {

std::optional<std::string> AudioCaptureState::running_recording_id() {
  auto guard = active_.lock();
  if (!guard) return std::nullopt;
  const std::optional<ActiveCapture>& active = **guard;
  if (!active) return std::nullopt;
  return active->id;
}

bool AudioCaptureState::capture_running_or_unknown() {
  auto guard = active_.lock();
  return !guard || (**guard).has_value();
}

}  // namespace quillmark
