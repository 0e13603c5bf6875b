#include "platform/install/linux/self_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_sync.hpp"
#include "common/page_texts.hpp"
#include "platform/install/linux/staging.hpp"

namespace quillmark {

expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                               StagedPackageFile& package,
                                               const PackageInstaller::Verify& verify,
                                               const BeforeCommit& before_commit) {
  struct stat old_file {};
  if (::stat(executable.c_str(), &old_file) != 0)
    return unexpected(install_os_error(executable.string(), errno));
  const std::filesystem::path directory = executable.parent_path();
  const std::string path = package.path().native();
  if (package.path().parent_path() != directory)
    return unexpected(install_os_error(path, EXDEV));  // a rename could not put it in place

  // Check what the disk holds, not what was meant to be written, before the
  // file may be executed.
  if (auto verified = verify(package); !verified) return verified;

  // The old permissions, without set-user-ID, set-group-ID or sticky bits:
  // a downloaded file never runs with another identity than its caller's.
  if (::fchmod(package.fd(), old_file.st_mode & 0777) != 0)
    return unexpected(install_os_error(path, errno));
  if (::fsync(package.fd()) != 0) return unexpected(install_os_error(path, errno));
  StagedFile& staged = package.staged();
  if (const int e = staged.close_for_writing(); e != 0)
    return unexpected(install_os_error(path, e));

  if (auto go_on = before_commit(); !go_on) return go_on;
  // Writing over a running executable fails ("Text file busy"); renaming over it works.
  if (::rename(path.c_str(), executable.c_str()) != 0)
    return unexpected(install_os_error(executable.string(), errno));
  staged.keep();
  // The new version is in place; a directory that cannot be synced only
  // weakens what survives a power cut, so it does not fail the install.
  static_cast<void>(sync_folder(directory));
  return {};
}

}  // namespace quillmark
