#pragma once

// The copy of a large byte answer that the page's web process is given: a
// memory file of its own, sealed. Never a descriptor of the user's file:
// whoever holds one can reopen the file for writing through /proc/self/fd,
// and a web process runs whatever its pages make it run.

#include <cstdint>

#include "commands/command_result.hpp"

namespace quillmark {

// A memory file holding `bytes` from offset 0, sealed against writing,
// growing, shrinking and further seals (page_bytes::kSeals); the descriptor
// is close-on-exec. -1 when it could not be made or filled. A file's own
// offset is left where it was.
int sealed_copy(const ByteResult& bytes);

// A sealed copy and its size, owned: made on whichever thread answers (a
// mixdown's worker for a finished recording), so that the main loop never
// spends the copy's time.
class SealedCopy {
 public:
  SealedCopy() = default;
  // Nothing held when the copy could not be made.
  static SealedCopy of(const ByteResult& bytes);
  SealedCopy(SealedCopy&& other) noexcept;
  SealedCopy& operator=(SealedCopy&& other) noexcept;
  SealedCopy(const SealedCopy&) = delete;
  SealedCopy& operator=(const SealedCopy&) = delete;
  ~SealedCopy();

  bool held() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // The descriptor, now the caller's.
  int release();

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quillmark
