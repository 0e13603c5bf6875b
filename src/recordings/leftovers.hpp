#pragma once

// What a mix leaves behind when it is cut short between renaming the WAV
// file into place and removing the spool files it was mixed from (a crash,
// a kill): the spool files, four times the WAV file's size, beside a whole
// WAV file that every later finish answers with. A pass that writes other
// files beside the WAV file renames the WAV file last (mix_pass.hpp), so
// those are whole by then too, and what another crash left under a partial
// name is nobody's. They are cleared under the folder's lock by the next
// finish or listing of that recording.

#include "recordings/recording_folder.hpp"

namespace quillmark {

// Whether the folder holds a WAV file longer than its header and, beside
// it, a spool file or a partial file. Reads no data.
bool has_leftovers(const RecordingFolder& folder);

// Whether the folder's WAV file is whole: its header's sizes match its length.
bool holds_whole_mix(const RecordingFolder& folder);

// Removes the spool files and the partial files when the WAV file is
// whole (its header's sizes match its length); a WAV file that is not whole
// is not trusted with being the recording's only copy, and nothing goes.
// Only for a folder whose lock the caller holds.
void clear_leftovers(const RecordingFolder& folder);

}  // namespace quillmark
