#pragma once

// The web view's data and cache folders hold what the hosted app keeps (its
// storage, cookies, HSTS list and cache): this user's alone, like the
// recordings beside them, whatever the umask.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/expected.hpp"

namespace quillmark {

// Makes `folder` (and what is missing above it, 0700), then closes it and
// everything in it to other users: folders 0700, files without group or
// other permissions. Links are neither followed nor changed.
expected<void, std::string> make_private_tree(const std::filesystem::path& folder);

// WebKit's network and web processes create their files with the umask they
// inherit when the window starts them, at any time: from this call on the
// process runs with umask 077. Files the user asks for go through
// user_file_mode().
void keep_web_process_files_private();

// What a new file the user saves gets: 0666 less the umask the process
// started with.
mode_t user_file_mode();

}  // namespace quillmark
