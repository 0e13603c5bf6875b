/*
 * Opens a regular file and reads it by position through the C runtime. open hands its descriptor
 * to adopt, which takes ownership, checks the type and stores the size. read_at imitates a
 * positioned read with a seek and a read, made under one mutex shared by every ReadOnlyFile.
 */
#include "common/read_only_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace quillmark {
namespace {

std::string error_text(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

// The C runtime has no positioned read: a seek and a read under one lock.
std::mutex& seek_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Binary mode keeps the runtime from translating line ends or stopping at a Ctrl-Z byte, so
  // offsets match the bytes on disk.
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return unexpected(error_text(errno));
  return adopt(fd);
}

expected<ReadOnlyFile, std::string> ReadOnlyFile::adopt(int fd) {
  if (fd < 0) return unexpected(error_text(EBADF));
  // From here the object owns `fd`, and a failed check closes it on return.
  ReadOnlyFile file(fd, 0);
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0) return unexpected(error_text(errno));
  if ((info.st_mode & S_IFMT) != S_IFREG) return unexpected(error_text(EISDIR));
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::_close(fd_);
}

expected<std::size_t, std::string> ReadOnlyFile::read_at(std::uint64_t offset,
                                                         std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    // _read returns an int, so each request stays at 1 GiB or less; a 2.5 GiB span takes at least
    // three rounds.
    const unsigned want =
        static_cast<unsigned>(std::min<std::size_t>(into.size() - done, 1U << 30U));
    int got = 0;
    {
      // Another thread's seek between these two calls would make the read start at the wrong
      // place. The lock is released after each round, so long reads can interleave.
      const std::lock_guard lock(seek_lock());
      if (::_lseeki64(fd_, static_cast<__int64>(offset + done), SEEK_SET) < 0) {
        return unexpected(error_text(errno));
      }
      got = ::_read(fd_, into.data() + done, want);
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(error_text(errno));
    }
    // Zero means end of file, so the caller gets a count smaller than the span, not an error.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace quillmark
