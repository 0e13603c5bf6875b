#include "common/file_sync.hpp"

#include <fcntl.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillmark {
namespace {

int last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int sync_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) return last_error();
#ifdef _WIN32
  if (::_commit(::_fileno(file)) != 0) return last_error();
#else
  while (::fsync(::fileno(file)) != 0) {
    if (errno != EINTR) return last_error();
  }
#endif
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return 0;
#else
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
#endif
}

}  // namespace quillmark
