#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/mixdown_tools.hpp"
#include "recordings/output_choice.hpp"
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
//
// Another `choice` gives the file it names instead (recording_layout.hpp's
// output_file_name): the separate tracks, the echo-removed microphone, Opus
// or FLAC. It is made in the same pass as the WAV file, which every mix that
// lets the spool files go makes too, and which then stays the recording's
// own; the spool files go once both are on the disk. A file already in the
// folder is given as it is; another format of a WAV file in the folder is
// made from it; separate tracks or echo removal once the spool files are
// gone answer kTracksNoLongerKept. A choice this build cannot make
// (check_output_choice) is refused before anything is touched.
expected<ReadOnlyFile, std::string> mixdown(const RecordingFolder& folder, OutputChoice choice = {},
                                            const MixdownTools& tools = {});

// The same for the folder at `folder`, opened without following a link in
// its place.
expected<ReadOnlyFile, std::string> mixdown(const std::filesystem::path& folder,
                                            OutputChoice choice = {},
                                            const MixdownTools& tools = {});

}  // namespace quillmark
