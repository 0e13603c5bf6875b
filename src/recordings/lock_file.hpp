#pragma once

// The operating system's side of a recording folder's lock
// (recording_lock.hpp): one implementation per platform.

#include "common/expected.hpp"
#include "common/private_files.hpp"
#include "recordings/recording_folder.hpp"
#include "recordings/recording_lock.hpp"

namespace quillmark::lock_file {

// Takes the folder's lock without waiting: the open, locked lock file.
expected<OsFile, RecordingLock::Refused> open_locked(const RecordingFolder& folder);

// Whether someone holds the folder's lock. Creates nothing.
bool probe_held(const RecordingFolder& folder);

// Lets go of a lock taken by open_locked; the lock file goes with it.
void let_go(const RecordingFolder& folder, OsFile& file) noexcept;

}  // namespace quillmark::lock_file
