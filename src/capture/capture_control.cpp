/*
 * Runs a recording on its own thread: launching gives that thread and the returned ActiveCapture
 * the same stop flag and levels, and ending sets the flag, then joins.
 */
#include "capture/capture_control.hpp"

#include <system_error>
#include <utility>

#include "capture/device_follower.hpp"

namespace quillmark {

expected<ActiveCapture, std::string> launch_capture(AudioDeviceLayer& audio, std::string id,
                                                    std::filesystem::path folder, SpoolPaths spools,
                                                    CaptureOptions options) {
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto levels = std::make_shared<CaptureLevels>();
  // Copied before the closure below moves `spools` away; read after that, the pointer would be
  // null and the returned capture would hold no claim.
  std::shared_ptr<const void> claim = spools.keep_alive;
  CaptureThread thread;
  try {
    // `audio` is captured by reference, so the layer must outlive this thread.
    thread = CaptureThread([&audio, spools = std::move(spools), stop_requested, levels,
                            follow = options.follow_default_devices] {
      return follow ? run_following_capture(audio, spools, stop_requested, levels)
                    : run_capture(audio, spools, stop_requested, levels);
    });
  } catch (const std::system_error& failure) {
    return unexpected(std::string(failure.what()));
  }
  return ActiveCapture{std::move(id),
                       std::move(folder),
                       std::chrono::steady_clock::now(),
                       std::move(stop_requested),
                       std::move(thread),
                       std::move(levels),
                       std::move(claim)};
}

expected<CaptureEnd, std::string> end_capture(ActiveCapture& capture) {
  // Has to precede the join: run_capture sleeps on this flag until it is set and notified.
  request_stop(*capture.stop_requested);
  const auto end = capture.thread.join();
  if (!end) return unexpected(std::string(kCaptureThreadPanicked));
  return *end;
}

}  // namespace quillmark
