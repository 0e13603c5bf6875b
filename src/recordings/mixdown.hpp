#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

// Mixes a recording folder's spool files into its WAV file (16 kHz mono
// 16-bit) and returns the file's bytes, or the message to show. A folder that
// already holds the WAV file gets that file back unchanged.
expected<std::vector<std::uint8_t>, std::string> mixdown(const std::filesystem::path& folder);

}  // namespace quillmark
