#include "session/recording_session.hpp"

#include "recordings/mixdown.hpp"

namespace quillmark {

// Whether a recording runs is its folder's lock alone, whichever process
// records: the running recording is not listed, finished or deleted.

expected<std::vector<UnfinishedRecording>, std::string> list_unfinished(
    AudioCaptureState&, const RecordingsRoot& root) {
  return list_recordings(root);
}

expected<std::vector<std::uint8_t>, std::string> finish_unfinished(AudioCaptureState&,
                                                                   const RecordingsRoot& root,
                                                                   std::string_view id) {
  // Held for the mixdown, which removes the spool files it mixed.
  const auto lock = claim_recording(root, id);
  if (!lock) return unexpected(lock.error());
  return mixdown(lock->folder());
}

expected<void, std::string> discard_recording(AudioCaptureState&, const RecordingsRoot& root,
                                              std::string_view id) {
  return remove_recording(root, id);
}

}  // namespace quillmark
