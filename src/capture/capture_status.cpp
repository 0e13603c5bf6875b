#include "capture/capture_status.hpp"

namespace quillmark {

expected<CaptureStatus, std::string> read_capture_status(AudioCaptureState& state) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));

  CaptureStatus status;
  const auto& active = **guard;
  if (!active) return status;

  const auto elapsed = std::chrono::steady_clock::now() - active->started;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  status.recording = true;
  status.elapsed_seconds =
      static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  CaptureLevels& levels = *active->levels;
  const auto now = std::chrono::steady_clock::now();
  status.mic_level = take_peak(levels.mic_level);
  status.system_level = take_peak(levels.system_level);
  // A source whose audio does not reach its file reads as failed, its meter
  // still, even while its device goes on delivering.
  status.mic = source_live(levels, CaptureSource::Microphone, now);
  status.system = source_live(levels, CaptureSource::SystemAudio, now);
  if (!status.mic) status.mic_level = 0.0F;
  if (!status.system) status.system_level = 0.0F;
  return status;
}

}  // namespace quillmark
