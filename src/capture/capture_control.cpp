#include "capture/capture_control.hpp"

#include <system_error>
#include <utility>

#include "capture/capture_streams.hpp"

namespace quillmark {

expected<ActiveCapture, std::string> launch_capture(AudioDeviceLayer& audio, std::string id,
                                                    std::filesystem::path folder, SpoolPaths spools) {
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto levels = std::make_shared<CaptureLevels>();
  CaptureThread thread;
  try {
    thread = CaptureThread([&audio, spools = std::move(spools), stop_requested, levels] {
      run_capture(audio, spools, stop_requested, levels);
    });
  } catch (const std::system_error& failure) {
    return unexpected(std::string(failure.what()));
  }
  return ActiveCapture{std::move(id),
                       std::move(folder),
                       std::chrono::steady_clock::now(),
                       std::move(stop_requested),
                       std::move(thread),
                       std::move(levels)};
}

expected<void, std::string> end_capture(ActiveCapture& capture) {
  capture.stop_requested->store(true, std::memory_order_release);
  if (!capture.thread.join()) return unexpected(std::string(kCaptureThreadPanicked));
  return {};
}

}  // namespace quillmark
