#include "platform/shell/webkitgtk/page_bytes_copy.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/shell/webkitgtk/fd_writes.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"

namespace quillmark {
namespace {

// How a way of copying inside the kernel ended.
enum class Copied { All, NotHere, Failed };

// Runs `step` (which copies from offset `at` on and moves it) until `size`
// bytes are across. A way the kernel refuses for this pair of files, before
// any byte moved with it, leaves the rest to the next way.
template <typename Step>
Copied copy_with(Step step, off_t& at, std::uint64_t size) {
  const off_t started = at;
  while (static_cast<std::uint64_t>(at) < size) {
    const ssize_t moved = step(static_cast<std::size_t>(size - static_cast<std::uint64_t>(at)));
    if (moved > 0) continue;
    if (moved < 0 && errno == EINTR) continue;
    const bool refused = moved < 0 && at == started &&
                         (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EBADF);
    return refused ? Copied::NotHere : Copied::Failed;  // 0 moved: the file ended early
  }
  return Copied::All;
}

// Fills `to` (a new, empty file) with the first `size` bytes of `from`. The
// kernel copies between the page cache and the memory file where it can:
// copy_file_range (one file system only, on most kernels), then sendfile;
// a buffer is the last way. Reads name their offset, so `from`'s own stays.
bool copy_file(int from, int to, std::uint64_t size) {
  off_t at = 0;
  Copied copied = copy_with(
      [&](std::size_t left) { return copy_file_range(from, &at, to, nullptr, left, 0); }, at, size);
  if (copied == Copied::NotHere) {
    copied = copy_with([&](std::size_t left) { return sendfile(to, from, &at, left); }, at, size);
  }
  if (copied != Copied::NotHere) return copied == Copied::All;
  std::array<std::uint8_t, 1 << 16> buffer{};
  while (static_cast<std::uint64_t>(at) < size) {
    const std::size_t want =
        std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(at));
    const ssize_t got = pread(from, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!write_all(to, std::span(buffer.data(), static_cast<std::size_t>(got)))) return false;
    at += got;
  }
  return true;
}

}  // namespace

int sealed_copy(const ByteResult& bytes) {
  const int fd = memfd_create("quillmark-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const ReadOnlyFile* file = bytes.file();
  const bool filled = file != nullptr ? copy_file(file->descriptor(), fd, bytes.size())
                                      : write_all(fd, bytes.in_memory());
  struct stat st {};
  if (!filled || fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != bytes.size() ||
      fcntl(fd, F_ADD_SEALS, page_bytes::kSeals) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

SealedCopy SealedCopy::of(const ByteResult& bytes) {
  SealedCopy copy;
  copy.fd_ = sealed_copy(bytes);
  copy.size_ = copy.fd_ >= 0 ? bytes.size() : 0;
  return copy;
}

SealedCopy::SealedCopy(SealedCopy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

SealedCopy& SealedCopy::operator=(SealedCopy&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

SealedCopy::~SealedCopy() {
  if (fd_ >= 0) close(fd_);
}

int SealedCopy::release() {
  return std::exchange(fd_, -1);
}

}  // namespace quillmark
