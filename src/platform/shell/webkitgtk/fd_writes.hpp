#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

namespace quillmark {

// Writes every byte to `fd`, through short writes and interruptions; false
// (errno set) when the descriptor refuses the rest.
inline bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace quillmark
