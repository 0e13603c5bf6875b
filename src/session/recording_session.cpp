#include "session/recording_session.hpp"

#include <system_error>
#include <utility>

#include "recordings/mixdown.hpp"

namespace quillmark::session {
namespace {

// The lock of a folder a finish is about to mix: a recording someone records
// into is still running, whichever process it is.
expected<RecordingLock, std::string> lock_for_finish(const std::filesystem::path& folder) {
  auto lock = RecordingLock::take(folder);
  if (lock) return std::move(*lock);
  switch (lock.error().why) {
    case RecordingLock::Refusal::Held:
      return unexpected(std::string(kRecordingStillRunning));
    case RecordingLock::Refusal::Gone:
      return unexpected(std::string(kRecordingGone));
    case RecordingLock::Refusal::Failed:
      break;
  }
  return unexpected(lock.error().error.message());
}

}  // namespace

expected<std::vector<UnfinishedRecording>, std::string> list_unfinished_recordings(
    const RecordingHolds& holds, const RecordingsRoot& root) {
  return list_recordings(root, holds.held());
}

expected<FinishRequest, std::string> finish_recording(RecordingHolds& holds,
                                                      const RecordingsRoot& root,
                                                      std::string_view id, OutputChoice output,
                                                      const MixdownTools& tools) {
  auto folder = resolve_recording(root, id);
  if (!folder) return unexpected(std::move(folder.error()));
  if (auto usable = check_output_choice(tools, output); !usable) {
    return unexpected(std::move(usable.error()));
  }
  auto first = holds.try_hold(id);
  if (!first) {
    return FinishRequest{std::string(id), std::move(*folder), holds.line_up(id), {}, output, tools};
  }
  auto lock = lock_for_finish(*folder);
  if (!lock) return unexpected(std::move(lock.error()));
  return FinishRequest{
      std::string(id), std::move(*folder), std::move(*first), std::move(*lock), output, tools};
}

expected<ReadOnlyFile, std::string> complete_finish_recording(FinishRequest request) {
  if (!request.lock) {
    request.hold.wait_turn();
    // Whoever held it may have been a deletion.
    std::error_code ec;
    if (!std::filesystem::is_directory(request.folder, ec))
      return unexpected(std::string(kRecordingGone));
    auto lock = lock_for_finish(request.folder);
    if (!lock) return unexpected(std::move(lock.error()));
    request.lock.emplace(std::move(*lock));
  }
  // Held for the mixdown, which removes the spool files it mixed; the mix
  // works in the folder the lock holds open.
  return mixdown(request.lock->open_folder(), request.output, request.tools);
}

expected<void, std::string> delete_recording(RecordingHolds& holds, const RecordingsRoot& root,
                                             std::string_view id) {
  // Held while it is removed, so no finish of this process can start on it
  // meanwhile; locked, so no other process's either.
  const auto hold = holds.try_hold(id);
  if (!hold) return unexpected(std::string(kRecordingBeingMixed));
  return remove_recording(root, id);
}

}  // namespace quillmark::session
