#include "session/capture_session.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/capture_control.hpp"
#include "common/log.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark::session {
namespace {

// One making of a recording's folder, shared by the start that waits for it
// and the helper thread that makes it.
struct FolderAttempt {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<expected<NewRecording, std::string>> made;
  bool given_up = false;  // the start answered without it
};

// Makes the folder on a helper thread, so that a disk that does not answer
// holds the start (and the window's thread, which runs it) only until
// `limit`. A folder that the disk makes after that belongs to no capture:
// the helper removes it again, and the log says so.
expected<NewRecording, std::string> create_recording_within(const RecordingsRoot& root,
                                                            std::chrono::milliseconds limit) {
  auto attempt = std::make_shared<FolderAttempt>();
  try {
    std::thread([attempt, root] {
      expected<NewRecording, std::string> made = unexpected(std::string());
      try {
        made = create_recording(root);
      } catch (const std::exception& failure) {
        made = unexpected(std::string(failure.what()));
      }
      std::unique_lock lock(attempt->mutex);
      if (!attempt->given_up) {
        attempt->made = std::move(made);
        attempt->done.notify_all();
        return;
      }
      lock.unlock();
      if (made) {
        const std::error_code removed = made->lock.remove_folder();
        log_warning("capture-folder-late", "recording folder ", made->folder.string(),
                    " was made after its start had given up; ",
                    removed ? "it could not be removed: " + removed.message() : "removed");
      }
    }).detach();
  } catch (const std::system_error& failure) {
    return unexpected(std::string(failure.what()));
  }
  std::unique_lock lock(attempt->mutex);
  if (!attempt->done.wait_for(lock, limit, [&attempt] { return attempt->made.has_value(); })) {
    attempt->given_up = true;
    return unexpected(std::string(kRecordingFolderNoAnswer));
  }
  return std::move(*attempt->made);
}

}  // namespace

expected<std::string, std::string> start_audio_capture(
    AudioCaptureState& state, const RecordingsRoot& root, AudioDeviceLayer& audio,
    SleepInhibitor& sleep, const CaptureOptions& options, std::chrono::milliseconds folder_limit) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if ((*guard)->has_value()) return unexpected(std::string(kCaptureAlreadyInProgress));

  auto recording = create_recording_within(root, folder_limit);
  if (!recording) {
    if (recording.error() == kRecordingFolderNoAnswer) {
      log_warning("capture-failed",
                  "no recording started: the disk did not make its folder within ",
                  Fixed{std::chrono::duration<double>(folder_limit).count(), 1},
                  " s; nothing runs, and a folder made later is removed");
    }
    return unexpected(std::move(recording.error()));
  }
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
           recording->folder.string(),
           options.follow_default_devices ? ", following the default devices" : "");
  auto capture =
      launch_capture(audio, recording->id, recording->folder, std::move(spools), options);
  if (!capture) {
    // No thread, no capture: leave nothing behind that looks like a recording.
    claim->remove_folder();
    log_warning("capture-failed", "recording ", recording->id,
                " could not start: ", capture.error());
    return unexpected(std::move(capture.error()));
  }
  // Only a capture that runs keeps the computer awake: a failed start asks
  // nothing of the system.
  capture->sleep_hold = sleep.hold_off_sleep(kRecordingSleepReason, {});
  **guard = std::move(*capture);
  return std::move(recording->id);
}

expected<CaptureStatus, std::string> get_audio_capture_status(AudioCaptureState& state) {
  return read_capture_status(state);
}

expected<StoppedCapture, std::string> stop_audio_capture(AudioCaptureState& state,
                                                         RecordingHolds& holds, OutputChoice output,
                                                         const MixdownTools& tools) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if (!(*guard)->has_value()) return unexpected(std::string(kNoCaptureInProgress));
  // Refused while the capture is still in the state: it runs on.
  if (auto usable = check_output_choice(tools, output); !usable) {
    return unexpected(std::move(usable.error()));
  }
  auto hold = holds.try_hold((**guard)->id);
  if (!hold) return unexpected(std::string(kRecordingBeingMixed));
  StoppedCapture stopped{std::move(***guard), std::move(*hold), output, tools};
  **guard = std::nullopt;
  return stopped;
}

expected<ReadOnlyFile, std::string> complete_stop_audio_capture(StoppedCapture stopped) {
  // The folder and whatever its spool files hold stay on disk either way.
  const std::string& id = stopped.capture.id;
  const auto ended = end_capture(stopped.capture);
  // Whichever way it ended (done, a failed thread, writers left waiting on
  // the disk), nothing records any more.
  stopped.capture.sleep_hold.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped.capture.started)
          .count();
  if (!ended) {
    log_warning("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1},
                " s: ", ended.error());
    return unexpected(std::move(ended.error()));
  }
  // A writer still waiting on its disk keeps the folder locked and finishes
  // by itself if the disk answers; then the recording is an unfinished one.
  if (*ended == CaptureEnd::WritersPending) {
    log_warning("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1},
                " s; a spool writer still waits on the disk, so it stays unfinished");
    return unexpected(std::string(kRecordingNotWritten));
  }
  log_info("capture-stop", "recording ", id, " stopped after ", Fixed{seconds, 1}, " s");
  auto mixed = mixdown(stopped.capture.folder, stopped.output, stopped.tools);
  // Whether audio was captured is the sources' to say, not the files': a
  // source that delivered audio the disk never took did capture it.
  const CaptureLevels& levels = *stopped.capture.levels;
  if (!mixed && mixed.error() == kNoAudioCaptured &&
      (levels.mic_health.delivered.load(std::memory_order_acquire) ||
       levels.system_health.delivered.load(std::memory_order_acquire))) {
    log_warning("capture-stop", "recording ", id,
                ": its sources delivered audio, but its spool files hold none");
    return unexpected(std::string(kCapturedAudioNotWritten));
  }
  return mixed;
}

}  // namespace quillmark::session
