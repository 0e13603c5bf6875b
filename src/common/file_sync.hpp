#pragma once

#include <cstdio>
#include <filesystem>

namespace quillmark {

// What makes a write durable: the file's bytes on the disk before it is
// renamed into place, and the folder's entry on the disk after. Each gives 0
// or the errno of the failure.

// Flushes the stream's buffer and asks the system to put the file's bytes on
// the disk.
int sync_file(std::FILE* file);

// Puts the folder's entries (a rename into it) on the disk. Windows keeps no
// such state apart from the files, so there it does nothing.
int sync_folder(const std::filesystem::path& folder);

}  // namespace quillmark
