#include "session/capture_session.hpp"

#include <memory>
#include <optional>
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

  auto recording = create_recording(root);
  if (!recording) return unexpected(std::move(recording.error()));
  // The folder stays locked while anything of this recording may write into
  // it: the capture, its spool writers, and the mixdown at stop.
  auto claim = std::make_shared<RecordingLock>(std::move(recording->lock));

  SpoolPaths spools{mic_spool_path(recording->folder),
                    system_spool_path(recording->folder),
                    claim,
                    {},
                    kWriterWaitBound};
  auto capture = launch_capture(audio, recording->id, recording->folder, std::move(spools));
  if (!capture) {
    // No thread, no capture: leave nothing behind that looks like a recording.
    claim->remove_folder();
    return unexpected(std::move(capture.error()));
  }
  **guard = std::move(*capture);
  return std::move(recording->id);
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
  const auto ended = end_capture(stopped.capture);
  if (!ended) return unexpected(std::move(ended.error()));
  // A writer still waiting on its disk keeps the folder locked and finishes
  // by itself if the disk answers; then the recording is an unfinished one.
  if (*ended == CaptureEnd::WritersPending) return unexpected(std::string(kRecordingNotWritten));
  return mixdown(stopped.capture.folder);
}

}  // namespace quillmark
