#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Mixes down the recording `id` names and returns its meeting.wav bytes. The
// recording being captured is refused: mixing it would remove spool files its
// writers are still appending to.
expected<std::vector<std::uint8_t>, std::string> finish_recording(const AppContext& app,
                                                                  AudioCaptureState& state,
                                                                  std::string_view id);

}  // namespace quillmark
