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
#include "recordings/mixdown_tools.hpp"
#include "recordings/output_choice.hpp"
#include "recordings/recording_store.hpp"
#include "recordings/recordings_root.hpp"
#include "session/recording_holds.hpp"

namespace quillmark::session {

// Every recording folder that nobody records into, oldest first; folders
// with less than one second of audio are removed on the way, unless held.
expected<std::vector<UnfinishedRecording>, std::string> list_unfinished_recordings(
    const RecordingHolds& holds, const RecordingsRoot& root);

// What a finish takes on the caller's thread: the recording's folder,
// checked, and its place in the recording's line. When the turn is already
// the finish's, the folder is locked too; otherwise the lock waits for the
// turn. An `output` this build cannot make is refused before anything else.
struct FinishRequest {
  std::string id;
  std::filesystem::path folder;
  RecordingHolds::Hold hold;
  std::optional<RecordingLock> lock;
  OutputChoice output{};
  MixdownTools tools{};
};
expected<FinishRequest, std::string> finish_recording(RecordingHolds& holds,
                                                      const RecordingsRoot& root,
                                                      std::string_view id, OutputChoice output = {},
                                                      const MixdownTools& tools = {});

// The rest of a finish: waits for whoever in this process held or waited for
// the recording before it, then mixes it down into the file it asked for (or
// takes the one already there).
expected<ReadOnlyFile, std::string> complete_finish_recording(FinishRequest request);

// Removes the recording `id` names with everything in it.
expected<void, std::string> delete_recording(RecordingHolds& holds, const RecordingsRoot& root,
                                             std::string_view id);

}  // namespace quillmark::session
