#include "session/capture_session.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "capture/capture_control.hpp"
#include "common/log.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark::session {

expected<std::string, std::string> start_audio_capture(AudioCaptureState& state,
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
  // Before the capture thread, whose lines name the devices it opens.
  log_info("capture-start", "recording ", recording->id, " starting in ",
           recording->folder.string());
  auto capture = launch_capture(audio, recording->id, recording->folder, std::move(spools));
  if (!capture) {
    // No thread, no capture: leave nothing behind that looks like a recording.
    claim->remove_folder();
    log_info("capture-failed", "recording ", recording->id, " could not start: ", capture.error());
    return unexpected(std::move(capture.error()));
  }
  **guard = std::move(*capture);
  return std::move(recording->id);
}

expected<CaptureStatus, std::string> get_audio_capture_status(AudioCaptureState& state) {
  return read_capture_status(state);
}

expected<StoppedCapture, std::string> stop_audio_capture(AudioCaptureState& state,
                                                         RecordingHolds& holds) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if (!(*guard)->has_value()) return unexpected(std::string(kNoCaptureInProgress));
  auto hold = holds.try_hold((**guard)->id);
  if (!hold) return unexpected(std::string(kRecordingBeingMixed));
  StoppedCapture stopped{std::move(***guard), std::move(*hold)};
  **guard = std::nullopt;
  return stopped;
}

expected<ReadOnlyFile, std::string> complete_stop_audio_capture(StoppedCapture stopped) {
  // The folder and whatever its spool files hold stay on disk either way.
  const std::string& id = stopped.capture.id;
  const auto ended = end_capture(stopped.capture);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped.capture.started)
          .count();
  if (!ended) {
    log_info("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1},
             " s: ", ended.error());
    return unexpected(std::move(ended.error()));
  }
  // A writer still waiting on its disk keeps the folder locked and finishes
  // by itself if the disk answers; then the recording is an unfinished one.
  if (*ended == CaptureEnd::WritersPending) {
    log_info("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1},
             " s; a spool writer still waits on the disk, so it stays unfinished");
    return unexpected(std::string(kRecordingNotWritten));
  }
  log_info("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1}, " s");
  return mixdown(stopped.capture.folder);
}

}  // namespace quillmark::session
