#pragma once

// The recordings on disk as the page sees them: every one except those being
// recorded (by this process or another), which are neither listed, finished
// nor deleted. What runs is told by the folders' locks alone, not by this
// process's capture state, which the calls take only to keep one shape for
// every recording command.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_capture_state.hpp"
#include "common/expected.hpp"
#include "recordings/recording_store.hpp"
#include "recordings/recordings_root.hpp"

namespace quillmark {

// Every recording folder that is not running, oldest first; folders with less
// than one second of audio are removed on the way.
expected<std::vector<UnfinishedRecording>, std::string> list_unfinished(AudioCaptureState& state,
                                                                        const RecordingsRoot& root);

// Mixes down the recording `id` names and returns its WAV file's bytes;
// kRecordingStillRunning while it runs.
expected<std::vector<std::uint8_t>, std::string> finish_unfinished(AudioCaptureState& state,
                                                                   const RecordingsRoot& root,
                                                                   std::string_view id);

// Removes the recording `id` names with everything in it; kRecordingStillRunning
// while it runs.
expected<void, std::string> discard_recording(AudioCaptureState& state, const RecordingsRoot& root,
                                              std::string_view id);

}  // namespace quillmark
