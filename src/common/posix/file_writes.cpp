/*
 * Writes a whole span at a fixed offset by repeating pwrite after short counts, bypassing the
 * stream's buffer and file position.
 */
#include "common/file_writes.hpp"

#include <unistd.h>

#include <cerrno>

namespace quillmark {

int write_at(std::FILE* file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const int fd = ::fileno(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    // No progress and no errno: going round again could loop for ever.
    if (put == 0) return EIO;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace quillmark
