/*
 * Moves a ReadOnlyFile by leaving the source at descriptor -1 and size 0, so only one object
 * closes the descriptor.
 */
#include "common/read_only_file.hpp"

#include <utility>

namespace quillmark {

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    // Takes the old descriptor and closes it at the end of this block.
    ReadOnlyFile gone(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace quillmark
