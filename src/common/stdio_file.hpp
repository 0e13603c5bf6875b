#pragma once

#include <cstdio>
#include <filesystem>

namespace quillmark {

// std::fopen for a filesystem path: by its bytes on POSIX systems, by its
// wide name on Windows (a narrow one would go through the ANSI code page).
// On Windows other handles may read, write and delete the file while it is
// open: a recording must stay deletable by the user or a sync or backup tool
// while the program records or mixes it. Modes "r", "w", "a", each with "+"
// and "b"; a failure sets errno.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// A new file, or one emptied, for writing in binary that only its owner may
// open (0600, whatever the umask): recordings are conversations. On Windows
// the per-user data folder's own access list keeps other users out.
std::FILE* open_private_file(const std::filesystem::path& path);

}  // namespace quillmark
