#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_levels.hpp"
#include "capture/capture_thread.hpp"
#include "capture/sleep_inhibitor.hpp"
#include "common/expected.hpp"
#include "common/page_texts.hpp"
#include "common/poisonable_mutex.hpp"

namespace quillmark {

// Everything that belongs to the one running capture.
struct ActiveCapture {
  std::string id;
  std::filesystem::path folder;
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<std::atomic<bool>> stop_requested;
  CaptureThread thread;
  std::shared_ptr<CaptureLevels> levels;
  // The recording's claim on its folder, held until the recording is done
  // with (its spool writers hold it too, should they outlive the capture).
  std::shared_ptr<const void> claim;
  // The computer kept awake, from a successful start until the capture ends.
  std::unique_ptr<SleepHold> sleep_hold = nullptr;
};

// The program's one piece of shared mutable state: whether a capture runs,
// and if so, its record. Every user takes the lock briefly; start holds it
// for its whole run so that two starts can never both see "idle".
class AudioCaptureState {
 public:
  using Guard = PoisonableMutex<std::optional<ActiveCapture>>::Guard;

  expected<Guard, LockPoisoned> lock() { return active_.lock(); }

  // Whether a capture runs, for the updater. A poisoned lock counts as one
  // running: nothing may be replaced under a capture whose state is unknown.
  bool capture_running_or_unknown();

 private:
  PoisonableMutex<std::optional<ActiveCapture>> active_;
};

}  // namespace quillmark
