#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/recording_folder.hpp"

namespace quillmark {

// Mixes a recording folder's spool files into its WAV file (16 kHz mono
// 16-bit) and gives that file, open for reading, or the message to show. A
// folder that already holds the WAV file gets that file back unchanged.
//
// The WAV file is written under a temporary name, put on the disk and only
// then renamed into place; the spool files are removed after that. So a mix
// cut short (a crash, a full disk) leaves the spool files and no WAV file,
// and the next mix starts again from them; spool files found beside a whole
// WAV file are what such a cut left, and go (leftovers.hpp). The caller holds
// the folder's lock.
//
// Only regular files count: a link or a FIFO under the WAV file's name is
// as good as no WAV file (the folder is mixed again and the entry replaced),
// and one under a spool file's name is no source.
expected<ReadOnlyFile, std::string> mixdown(const RecordingFolder& folder);

// The same for the folder at `folder`, opened without following a link in
// its place.
expected<ReadOnlyFile, std::string> mixdown(const std::filesystem::path& folder);

}  // namespace quillmark
