#include "session/capture_session.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "capture/capture_control.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {

expected<std::string, std::string> begin_recording(AudioCaptureState& state,
                                                   const RecordingsRoot& root,
                                                   AudioDeviceLayer& audio) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if ((*guard)->has_value()) return unexpected(std::string(kCaptureAlreadyInProgress));

  auto id = new_recording_id();
  if (!id) return unexpected(std::move(id.error()));
  auto folder = create_recording_folder(root, *id);
  if (!folder) return unexpected(std::move(folder.error()));

  SpoolPaths spools{mic_spool_path(*folder), system_spool_path(*folder)};
  auto capture = launch_capture(audio, *id, *folder, std::move(spools));
  if (!capture) {
    // No thread, no capture: leave nothing behind that looks like a recording.
    std::error_code ignored;
    std::filesystem::remove(*folder, ignored);
    return unexpected(std::move(capture.error()));
  }
  **guard = std::move(*capture);
  return std::move(*id);
}

expected<StoppedCapture, std::string> take_recording(AudioCaptureState& state, RecordingHolds& holds) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if (!(*guard)->has_value()) return unexpected(std::string(kNoCaptureInProgress));
  auto hold = holds.try_hold((**guard)->id);
  if (!hold) return unexpected(std::string(kRecordingBeingMixed));
  StoppedCapture stopped{std::move(***guard), std::move(*hold)};
  **guard = std::nullopt;
  return stopped;
}

expected<ReadOnlyFile, std::string> end_recording(StoppedCapture stopped) {
  // The folder and whatever its spool files hold stay on disk either way.
  if (auto ended = end_capture(stopped.capture); !ended) return unexpected(std::move(ended.error()));
  return mixdown(stopped.capture.folder);
}

}  // namespace quillmark
