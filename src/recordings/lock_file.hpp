#pragma once

// The operating system's half of a recording's lock: the lock file taken,
// probed and let go of, as the system's own locks allow.

#include <filesystem>

#include "common/expected.hpp"
#include "common/private_files.hpp"
#include "recordings/recording_lock.hpp"

namespace quillmark::lock_file {

// The lock file opened and locked without waiting; a closed file where no
// lock can be made and so nobody can be recording.
expected<OsFile, RecordingLock::Refused> open_locked(const std::filesystem::path& lock_file);

// Whether someone holds the lock now. Creates nothing.
bool probe_held(const std::filesystem::path& lock_file);

// Lets go of a lock taken by open_locked, removing the lock file.
void let_go(const std::filesystem::path& lock_file, OsFile& file) noexcept;

}  // namespace quillmark::lock_file
