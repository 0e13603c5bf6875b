#pragma once

#include <filesystem>
#include "platform/install/linux/staged_package_file.hpp"

#include "updater/package_installer.hpp"

namespace quillmark {

// Replaces `executable` in place with the new one, downloaded beside it
// (a rename does not cross file systems, see StagedPackageFile::beside). It
// is checked as written, made executable with the old file's permissions but
// never its set-user-ID or set-group-ID bits, and renamed over it once
// `before_commit` agrees. On failure the old executable is untouched; the
// staged file goes with `package`.
expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                               StagedPackageFile& package,
                                               const PackageInstaller::Verify& verify,
                                               const BeforeCommit& before_commit);

}  // namespace quillmark
