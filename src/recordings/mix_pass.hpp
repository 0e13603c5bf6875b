#pragma once

// One pass over a recording's audio that writes every file asked for at
// once: the recording's own mono WAV file and, beside it, a file of the
// separate tracks, of the echo-removed microphone, or in a compressed format.
// The audio is read once for the levels and once for the files; the second
// read is split into stretches that threads render and encode side by side.
//
// Every file is written under its partial name and renamed only once it is
// whole and on the disk; the recording's own WAV file (kMeetingWavName)
// last, after the others' renames are on the disk too. So a whole WAV file
// beside spool files means every file of its pass is in place, and the spool
// files can go (leftovers.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"
#include "recordings/mixdown_tools.hpp"
#include "recordings/output_choice.hpp"
#include "recordings/recording_folder.hpp"
#include "recordings/wav_header.hpp"

namespace quillmark {

// A recording's spool files, open: the microphone and the system audio, each
// when it is there as a regular file.
struct SpoolTracks {
  std::optional<ReadOnlyFile> mic;
  std::optional<ReadOnlyFile> system;

  std::uint64_t mic_frames() const;
  std::uint64_t system_frames() const;
  std::uint64_t frames() const;  // the longer track's: every file's length
};

// How a file lays out its frames.
constexpr unsigned output_channels(OutputChoice choice) {
  return choice.tracks == OutputTracks::Separate ? 2 : 1;
}

// Mixes the tracks into each file of `outputs` (a WAV file, or a format of
// `tools`), each by its own choice's rules; kMeetingWavName, when among
// them, is put in place after the others. The tracks must hold at least one
// frame; a file too long for its WAV header is refused before anything is
// written.
expected<void, std::string> mix_tracks(const RecordingFolder& folder, const SpoolTracks& tracks,
                                       std::span<const OutputChoice> outputs,
                                       const MixdownTools& tools);

// Encodes `target` (a compressed format) from `base`, a WAV file of this
// program's that holds the same kind of audio (`layout`, read from its
// header): the same samples, in another format.
expected<void, std::string> encode_from_wav(const RecordingFolder& folder, const ReadOnlyFile& base,
                                            WavLayout layout, OutputChoice target,
                                            const MixdownTools& tools);

}  // namespace quillmark
