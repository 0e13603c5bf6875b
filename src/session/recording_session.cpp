#include "session/recording_session.hpp"

#include "recordings/mixdown.hpp"

namespace quillmark {
namespace {

// The recording being captured is off limits: mixing it would remove spool
// files its writers still append to, deleting it would pull the folder from
// under them. A poisoned state counts as no capture running.
expected<void, std::string> refuse_running(AudioCaptureState& state, std::string_view id) {
  if (const auto running = state.running_recording_id(); running && *running == id) {
    return unexpected(std::string(kRecordingStillRunning));
  }
  return {};
}

}  // namespace

expected<std::vector<UnfinishedRecording>, std::string> list_unfinished(AudioCaptureState& state,
                                                                        const RecordingsRoot& root) {
  const std::optional<std::string> running = state.running_recording_id();
  return list_recordings(root, running ? std::optional<std::string_view>(*running) : std::nullopt);
}

expected<std::vector<std::uint8_t>, std::string> finish_unfinished(AudioCaptureState& state,
                                                                   const RecordingsRoot& root,
                                                                   std::string_view id) {
  if (auto refused = refuse_running(state, id); !refused) return unexpected(std::move(refused.error()));
  const auto folder = resolve_recording(root, id);
  if (!folder) return unexpected(folder.error());
  return mixdown(*folder);
}

expected<void, std::string> discard_recording(AudioCaptureState& state, const RecordingsRoot& root,
                                              std::string_view id) {
  if (auto refused = refuse_running(state, id); !refused) return refused;
  return remove_recording(root, id);
}

}  // namespace quillmark
