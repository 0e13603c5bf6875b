#pragma once

#include <filesystem>
#include <string_view>

#include "updater/package_installer.hpp"

namespace quillmark {

// Replaces `executable` in place with the new one. The package is staged
// beside it (a rename does not cross file systems) as "<staging_prefix>XXXXXX",
// checked as written, made executable with the old file's permissions but
// never its set-user-ID or set-group-ID bits, and renamed over it once
// `before_commit` agrees. On failure the old executable is untouched and the
// staged file is gone.
expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                               std::string_view staging_prefix,
                                               std::span<const std::uint8_t> package,
                                               const PackageInstaller::Verify& verify,
                                               const BeforeCommit& before_commit);

}  // namespace quillmark
