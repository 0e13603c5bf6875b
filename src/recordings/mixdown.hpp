#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

inline constexpr std::string_view kNoAudioCaptured =
    "No audio was captured — no microphone or system audio device was available.";
// More than about 37 hours of audio cannot be described by a WAV header.
inline constexpr std::string_view kRecordingTooLong =
    "This recording is too long to mix into one WAV file; its audio files are kept.";

// Mixes a recording folder's spool files into its meeting.wav (16 kHz mono
// 16-bit) and returns the file's bytes, or the message to show. A folder that
// already holds meeting.wav gets that file back unchanged.
expected<std::vector<std::uint8_t>, std::string> mixdown(const std::filesystem::path& folder);

}  // namespace quillmark
