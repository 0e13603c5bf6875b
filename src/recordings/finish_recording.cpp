/*
 * Refuses an id that is still being captured, resolves any other to its folder and mixes that
 * down; the first step to fail supplies the error text.
 */
#include "recordings/finish_recording.hpp"

#include "recordings/mixdown.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {

expected<std::vector<std::uint8_t>, std::string> finish_recording(const AppContext& app,
                                                                  AudioCaptureState& state,
                                                                  std::string_view id) {
  // With no capture running, the optional is empty and no id is refused here.
  if (const auto running = state.running_recording_id(); running && *running == id) {
    return unexpected(std::string(kRecordingStillRunning));
  }
  const auto folder = resolve_recording(app, id);
  if (!folder) return unexpected(folder.error());
  return mixdown(*folder);
}

}  // namespace quillmark
