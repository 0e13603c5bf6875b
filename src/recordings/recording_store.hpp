#pragma once

// The recording folders on disk: naming new ones, finding one by id, listing
// and removing them. Knows nothing of captures: whoever calls says which
// recording, if any, is being recorded.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"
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

// Creates the folder for a new recording `id`.
expected<std::filesystem::path, std::string> create_recording_folder(const RecordingsRoot& root,
                                                                     std::string_view id);

// The folder of the recording `id` names. The id is checked (1 to 20 ASCII
// digits) before any path is built from it.
expected<std::filesystem::path, std::string> resolve_recording(const RecordingsRoot& root,
                                                               std::string_view id);

// Every recording folder except `running`, oldest first. Folders with less
// than one second of audio are removed on the way, except those in `busy`
// (being mixed): these are listed when long enough and else left alone.
expected<std::vector<UnfinishedRecording>, std::string> list_recordings(
    const RecordingsRoot& root, std::optional<std::string_view> running,
    std::span<const std::string> busy = {});

// Removes the recording `id` names, with everything in it.
expected<void, std::string> remove_recording(const RecordingsRoot& root, std::string_view id);

}  // namespace quillmark
