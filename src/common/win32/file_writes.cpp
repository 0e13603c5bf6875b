#include "common/file_writes.hpp"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace quillmark {
namespace {

// The C runtime has no positioned write: a seek and a write under one lock.
std::mutex& seek_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

int write_at(std::FILE* file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const int fd = ::_fileno(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1U << 30U));
    int put = 0;
    {
      const std::lock_guard lock(seek_lock());
      if (::_lseeki64(fd, static_cast<__int64>(offset + done), SEEK_SET) < 0) {
        return errno != 0 ? errno : EIO;
      }
      put = ::_write(fd, bytes.data() + done, want);
    }
    if (put < 0) return errno != 0 ? errno : EIO;
    if (put == 0) return EIO;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace quillmark
