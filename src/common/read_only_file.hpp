#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/expected.hpp"

namespace quillmark {

// A file opened for reading and the length it had when opened. Reads name
// their offset, so several readers in turn never disturb each other; on
// POSIX systems the bytes stay readable after the file's name is removed.
class ReadOnlyFile {
 public:
  static expected<ReadOnlyFile, std::string> open(const std::filesystem::path& path);

  // Takes over `fd` (a C runtime descriptor, open for reading), closed on
  // failure too. Only a regular file is accepted.
  static expected<ReadOnlyFile, std::string> adopt(int fd);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  std::uint64_t size() const { return size_; }

  // Fills `into` from `offset` on, reading until it is full or the file
  // ends; the bytes read, or the system's text for a failed read.
  expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                             std::span<std::uint8_t> into) const;

  // The C runtime's descriptor, for a transport that hands the file on.
  int descriptor() const { return fd_; }

 private:
  ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quillmark
