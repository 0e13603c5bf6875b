#include "common/file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmark {
namespace {

int last_error() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

int sync_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) return last_error();
  while (::fsync(::fileno(file)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder; the rename is then as durable
    // as they make it.
    if (errno != EINVAL && errno != EROFS) error = last_error();
    break;
  }
  ::close(fd);
  return error;
}

}  // namespace quillmark
