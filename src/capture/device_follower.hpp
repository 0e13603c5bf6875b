#pragma once

// The capture thread's body for a capture that follows the default devices:
// each source moves to the new default when the default changes, reopens on
// the current default when its device goes away, and comes back when the
// audio system does, for as long as the capture runs. Each source keeps one
// spool file on the capture's one time base throughout: the time without a
// device is silence, and a device of another rate or channel count goes on
// where the last one stopped.

#include <atomic>
#include <chrono>
#include <memory>

#include "capture/audio_device_layer.hpp"
#include "capture/capture_levels.hpp"
#include "capture/capture_streams.hpp"

namespace quillmark {

struct FollowTiming {
  // How often the capture thread looks at the stop flag...
  std::chrono::milliseconds stop_check{50};
  // ...and asks for the defaults when nothing told it of a change (a layer
  // that notifies nothing, or a notification lost on the way).
  std::chrono::milliseconds recheck{500};
  // A source without a device asks again after this long, twice as long
  // each time after, up to `recheck`; a notification asks at once.
  std::chrono::milliseconds first_retry{50};
};

// Like run_capture, and the same at the start: both sources tried, the
// flags written after both. Then a source's flag reads false while it has
// no device and true once it has one again. Each change is one line in the
// event log naming the devices before and after; a failed stream of a
// followed source writes no stream-error line. A source whose spool writer
// or audio callback gave up ends as in run_capture.
CaptureEnd run_following_capture(AudioDeviceLayer& layer, const SpoolPaths& spools,
                                 std::shared_ptr<std::atomic<bool>> stop_requested,
                                 std::shared_ptr<CaptureLevels> levels, FollowTiming timing = {});

}  // namespace quillmark
