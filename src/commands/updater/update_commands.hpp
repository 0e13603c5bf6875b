#pragma once

#include <string_view>

#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"
#include "commands/command_table.hpp"

namespace quillmark {

inline constexpr std::string_view kFinishRecordingFirst = "Finish the recording first, then update.";
inline constexpr std::string_view kAlreadyLatest = "You already have the latest version.";
inline constexpr std::string_view kUpdatesUnavailable = "Updates are not available in this build.";

// check_for_update: the update offer as JSON, or null when nothing newer exists.
CommandOutcome check_for_update(AppContext& app);

// install_update: refuses while a capture runs (or its state is unknown),
// else downloads, verifies and installs a newer release and restarts into
// it. Returns only with a message: on success the process is replaced.
CommandOutcome install_update(AppContext& app, AudioCaptureState& state);

}  // namespace quillmark
