/*
 * Feeds an open file to verify_minisign_stream, keeping its own read position.
 */
#include "updater/minisign_fd.hpp"

#include <unistd.h>

#include <sys/types.h>
#include <cerrno>
#include <cstring>

namespace quillmark {

expected<void, std::string> verify_minisign_fd(const MinisignPublicKey& key,
                                               const MinisignSignature& signature, int fd) {
  off_t offset = 0;
  return verify_minisign_stream(
      key, signature,
      [fd, &offset](std::span<std::uint8_t> into) -> expected<std::size_t, std::string> {
        for (;;) {
          const ssize_t n = ::pread(fd, into.data(), into.size(), offset);
          if (n >= 0) {
            // Moves on by what was really read, so a short read loses nothing; 0 at the end of the
            // file ends the stream.
            offset += n;
            return static_cast<std::size_t>(n);
          }
          // A read interrupted by a signal is repeated at the same offset.
          if (errno != EINTR)
            return unexpected(
                "Could not read the update package: " + std::string(std::strerror(errno)) + ".");
        }
      });
}

}  // namespace quillmark
