#pragma once

// The recordings on disk as the page sees them: every one except those being
// recorded (by this process or another), which are neither listed, finished
// nor deleted. What runs is told by the folders' locks alone
// (recordings/recording_lock.hpp), not by this process's capture state.
// Recordings this process is mixing follow the rule in recording_holds.hpp.
// Each function is named after the command that calls it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/recording_store.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace quillmark::session {

// Every recording folder that nobody records into, oldest first; folders
// with less than one second of audio are removed on the way, unless held.
expected<std::vector<UnfinishedRecording>, std::string> list_unfinished_recordings(
    const RecordingHolds& holds, const RecordingsRoot& root);

// What a finish takes on the caller's thread: the recording's folder,
// checked, and the recording held and its folder locked if nobody else in
// this process holds it yet.
struct FinishRequest {
  std::string id;
  std::filesystem::path folder;
  std::optional<RecordingHolds::Hold> hold;
  std::optional<RecordingLock> lock;
};
expected<FinishRequest, std::string> finish_recording(RecordingHolds& holds,
                                                      const RecordingsRoot& root,
                                                      std::string_view id);

// The rest of a finish: waits for whoever else in this process holds the
// recording, then mixes it down (or takes the WAV file already there).
expected<ReadOnlyFile, std::string> complete_finish_recording(RecordingHolds& holds,
                                                              FinishRequest request);

// Removes the recording `id` names with everything in it.
expected<void, std::string> delete_recording(RecordingHolds& holds, const RecordingsRoot& root,
                                             std::string_view id);

}  // namespace quillmark::session
