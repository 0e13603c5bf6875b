#include "capture/capture_control.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "capture/capture_streams.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {

expected<std::string, std::string> start_audio_capture(const AppContext& app,
                                                       AudioCaptureState& state) {
  auto guard = state.lock();
  if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
  if ((*guard)->has_value()) return unexpected(std::string(kCaptureAlreadyInProgress));

  auto id = new_recording_id();
  if (!id) return unexpected(std::move(id.error()));
  auto dir = recordings_dir(app);
  if (!dir) return unexpected(std::move(dir.error()));

  std::filesystem::path folder = *dir / *id;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected(error.message());

  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto levels = std::make_shared<CaptureLevels>();
  CaptureThread thread;
  try {
    thread = CaptureThread([layer = app.audio, folder, stop_requested, levels] {
      run_capture(layer, folder, stop_requested, levels);
    });
  } catch (const std::system_error& failure) {
    // No thread, no capture: leave nothing behind that looks like a recording.
    std::filesystem::remove(folder, error);
    return unexpected(std::string(failure.what()));
  }
  const auto started = std::chrono::steady_clock::now();

  **guard = ActiveCapture{*id,
                          std::move(folder),
                          started,
                          std::move(stop_requested),
                          std::move(thread),
                          std::move(levels)};
  return std::move(*id);
}

expected<std::vector<std::uint8_t>, std::string> stop_audio_capture(AudioCaptureState& state) {
  std::optional<ActiveCapture> active;
  {
    auto guard = state.lock();
    if (!guard) return unexpected(std::string(kCaptureStatePoisoned));
    active = std::exchange(**guard, std::nullopt);
  }
  if (!active) return unexpected(std::string(kNoCaptureInProgress));

  active->stop_requested->store(true, std::memory_order_release);
  // The folder and whatever its spool files hold stay on disk either way.
  if (!active->thread.join()) return unexpected(std::string(kCaptureThreadPanicked));
  return mixdown(active->folder);
}

}  // namespace quillmark
