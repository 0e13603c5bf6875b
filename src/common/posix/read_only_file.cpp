/*
 * Opens a regular file and reads it by position with POSIX calls. open passes its descriptor to
 * adopt, which checks the type and records the size once, so a file that grows later still reports
 * its old size. Failures come back as message text.
 */
#include "common/read_only_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmark {
namespace {

// Zero becomes EIO, so that a failure never reads as success.
std::string error_text(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

}  // namespace

expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(error_text(errno));
  return adopt(fd);
}

expected<ReadOnlyFile, std::string> ReadOnlyFile::adopt(int fd) {
  if (fd < 0) return unexpected(error_text(EBADF));
  // Owning the descriptor before the checks means that each early return below closes it.
  ReadOnlyFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unexpected(error_text(errno));
  if ((info.st_mode & S_IFMT) != S_IFREG) return unexpected(error_text(EISDIR));
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

expected<std::size_t, std::string> ReadOnlyFile::read_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  // pread leaves the file position alone. With 100 bytes in the file, a 16-byte read at offset 90
  // gets 10, then 0, and returns 10.
  while (done < into.size()) {
    const ssize_t got =
        ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(error_text(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace quillmark
