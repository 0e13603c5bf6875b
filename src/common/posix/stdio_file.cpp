/*
 * Opens C streams by path; the private variant opens a descriptor first, because fopen cannot
 * state permissions or refuse a link.
 */
#include "common/stdio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmark {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* open_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // close may overwrite errno, which the caller reads to learn why fdopen failed.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace quillmark
