#include "session/recording_session.hpp"

#include <system_error>
#include <utility>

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
                                                                        const RecordingHolds& holds,
                                                                        const RecordingsRoot& root) {
  // The running id first, the held ones second: a stop holds its recording
  // before it leaves the state, so one of the two always names it.
  const std::optional<std::string> running = state.running_recording_id();
  const std::vector<std::string> held = holds.held();
  return list_recordings(root, running ? std::optional<std::string_view>(*running) : std::nullopt,
                         held);
}

expected<FinishRequest, std::string> begin_finish(AudioCaptureState& state, RecordingHolds& holds,
                                                  const RecordingsRoot& root, std::string_view id) {
  if (auto refused = refuse_running(state, id); !refused) return unexpected(std::move(refused.error()));
  auto folder = resolve_recording(root, id);
  if (!folder) return unexpected(std::move(folder.error()));
  return FinishRequest{std::string(id), std::move(*folder), holds.try_hold(id)};
}

expected<ReadOnlyFile, std::string> complete_finish(RecordingHolds& holds, FinishRequest request) {
  if (!request.hold) {
    request.hold.emplace(holds.hold(request.id));
    // Whoever held it may have been a deletion.
    std::error_code ec;
    if (!std::filesystem::is_directory(request.folder, ec)) return unexpected(std::string(kRecordingGone));
  }
  return mixdown(request.folder);
}

expected<void, std::string> discard_recording(AudioCaptureState& state, RecordingHolds& holds,
                                              const RecordingsRoot& root, std::string_view id) {
  if (auto refused = refuse_running(state, id); !refused) return refused;
  // Held while it is removed, so no finish can start on it meanwhile.
  const auto hold = holds.try_hold(id);
  if (!hold) return unexpected(std::string(kRecordingBeingMixed));
  return remove_recording(root, id);
}

}  // namespace quillmark
