#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"
#include "common/expected.hpp"

namespace quillmark {

inline constexpr std::string_view kUnknownRecording = "Unknown recording.";
inline constexpr std::string_view kRecordingGone = "That recording is no longer on this computer.";
inline constexpr std::string_view kRecordingStillRunning = "That recording is still running.";

// One folder the page may finish or delete.
struct UnfinishedRecording {
  std::string id;               // the folder's name, unaltered
  std::uint64_t started_at = 0;  // the name read as milliseconds since the epoch
  std::uint64_t seconds = 0;     // whole seconds of audio, at least 1
};

// The folder that holds every recording, created (with its parents) if missing.
expected<std::filesystem::path, std::string> recordings_dir(const AppContext& app);

// The id for a recording that starts now: decimal milliseconds since the epoch.
expected<std::string, std::string> new_recording_id();

// The folder of the recording `id` names. The id is checked (1 to 20 ASCII
// digits) before any path is built from it.
expected<std::filesystem::path, std::string> resolve_recording(const AppContext& app,
                                                               std::string_view id);

// Every recording folder except the running one, oldest first. Folders with
// less than one second of audio are removed on the way.
expected<std::vector<UnfinishedRecording>, std::string> list_unfinished_recordings(
    const AppContext& app, AudioCaptureState& state);

// Removes a recording folder with everything in it; refuses the running one.
expected<void, std::string> delete_recording(const AppContext& app, AudioCaptureState& state,
                                             std::string_view id);

}  // namespace quillmark
