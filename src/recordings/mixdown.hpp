#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"

namespace quillmark {

// Mixes a recording folder's spool files into its WAV file (16 kHz mono
// 16-bit) and gives that file, open for reading, or the message to show. A
// folder that already holds the WAV file gets that file back unchanged.
//
// The WAV file is written under a temporary name, put on the disk and only
// then renamed into place; the spool files are removed after that. So a mix
// cut short (a crash, a full disk) leaves the spool files and no WAV file,
// and the next mix starts again from them.
expected<ReadOnlyFile, std::string> mixdown(const std::filesystem::path& folder);

}  // namespace quillmark
