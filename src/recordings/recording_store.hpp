#pragma once

// The recording folders on disk: naming new ones, finding one by id, listing
// and removing them. Knows nothing of captures: a recording that is being
// recorded is one whose folder lock is held (recording_lock.hpp), by this
// process or any other, and is neither listed nor removed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
#include "recordings/recording_lock.hpp"
#include "recordings/recordings_root.hpp"

namespace quillmark {

// One folder the page may finish or delete.
struct UnfinishedRecording {
  std::string id;                // the folder's name, unaltered
  std::uint64_t started_at = 0;  // the name read as milliseconds since the epoch
  std::uint64_t seconds = 0;     // whole seconds of audio, at least 1
};

// The id for a recording that starts now: decimal milliseconds since the epoch.
expected<std::string, std::string> new_recording_id();

// A recording just begun: its id, its new empty folder, and the folder's lock.
struct NewRecording {
  std::string id;
  std::filesystem::path folder;
  RecordingLock lock;
};

// Creates the folder of a recording that starts now (0700), and locks it. Its
// id is now's (new_recording_id), or the next millisecond after it whose
// folder does not exist yet: an existing folder is never reused, whether a
// start came in the same millisecond or the clock stepped back.
expected<NewRecording, std::string> create_recording(const RecordingsRoot& root);

// The folder of the recording `id` names. The id is checked (1 to 20 ASCII
// digits) before any path is built from it.
expected<std::filesystem::path, std::string> resolve_recording(const RecordingsRoot& root,
                                                               std::string_view id);

// Takes the lock of the recording `id` names, to work on its folder:
// kRecordingStillRunning while someone else holds it.
expected<RecordingLock, std::string> claim_recording(const RecordingsRoot& root,
                                                     std::string_view id);

// Every recording folder that nobody holds, oldest first. Folders with less
// than one second of audio are removed on the way. Those in `busy` (this
// process mixes them) are listed when long enough, though locked, and never
// removed.
expected<std::vector<UnfinishedRecording>, std::string> list_recordings(
    const RecordingsRoot& root, std::span<const std::string> busy = {});

// Removes the recording `id` names, with everything in it, unless it runs.
expected<void, std::string> remove_recording(const RecordingsRoot& root, std::string_view id);

}  // namespace quillmark
