#include "platform/install/linux/self_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/page_texts.hpp"
#include "platform/install/linux/staging.hpp"

namespace quillmark {
namespace {

std::string os_error(const std::string& what, int error) {
  return std::string(kInstallFailedPrefix) + what + ": " + std::strerror(error) + ".";
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_back(int fd, std::size_t size, std::vector<std::uint8_t>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // shorter than written
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                               std::string_view staging_prefix,
                                               std::span<const std::uint8_t> package,
                                               const PackageInstaller::Verify& verify,
                                               const BeforeCommit& before_commit) {
  struct stat old_file {};
  if (::stat(executable.c_str(), &old_file) != 0)
    return unexpected(os_error(executable.string(), errno));

  const std::filesystem::path directory = executable.parent_path();
  auto staged = StagedFile::create(directory, staging_prefix);
  if (!staged) return unexpected(os_error(directory.string(), staged.error()));
  const std::string& path = staged->path().native();
  if (const int e = write_all(staged->fd(), package); e != 0) return unexpected(os_error(path, e));
  if (::fsync(staged->fd()) != 0) return unexpected(os_error(path, errno));

  // Check what the disk holds, not what was meant to be written, before the
  // file may be executed.
  std::vector<std::uint8_t> written;
  if (const int e = read_back(staged->fd(), package.size(), written); e != 0)
    return unexpected(os_error(path, e));
  if (auto verified = verify(written); !verified) return verified;

  // The old permissions, without set-user-ID, set-group-ID or sticky bits:
  // a downloaded file never runs with another identity than its caller's.
  if (::fchmod(staged->fd(), old_file.st_mode & 0777) != 0)
    return unexpected(os_error(path, errno));
  if (::fsync(staged->fd()) != 0) return unexpected(os_error(path, errno));
  if (const int e = staged->close_for_writing(); e != 0) return unexpected(os_error(path, e));

  if (auto go_on = before_commit(); !go_on) return go_on;
  // Writing over a running executable fails ("Text file busy"); renaming over it works.
  if (::rename(path.c_str(), executable.c_str()) != 0)
    return unexpected(os_error(executable.string(), errno));
  staged->keep();
  // The new version is in place; a directory that cannot be synced only
  // weakens what survives a power cut, so it does not fail the install.
  static_cast<void>(fsync_directory(directory));
  return {};
}

}  // namespace quillmark
