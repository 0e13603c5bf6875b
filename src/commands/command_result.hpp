#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/expected.hpp"
#include "common/read_only_file.hpp"

namespace quillmark {

// A byte sequence a command answers with (a WAV file), kept as bytes until
// the transport encodes it: in memory, or in the file it lives in, so a
// recording of any length costs the app no more than the piece in hand.
class ByteResult {
 public:
  explicit ByteResult(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit ByteResult(ReadOnlyFile file) : bytes_(std::move(file)) {}

  std::uint64_t size() const;

  // The file the bytes live in, or nothing when they are in memory.
  const ReadOnlyFile* file() const { return std::get_if<ReadOnlyFile>(&bytes_); }
  // The bytes in memory; empty for a file.
  std::span<const std::uint8_t> in_memory() const;

  // Hands all size() bytes to `sink` in order, at most `piece` at a time.
  // The read failure's text if the file fails or ends early (the sink has
  // then seen only part of the bytes).
  using PieceSink = std::function<void(std::span<const std::uint8_t>)>;
  expected<void, std::string> read_in_pieces(std::size_t piece, const PieceSink& sink) const;

 private:
  std::variant<std::vector<std::uint8_t>, ReadOnlyFile> bytes_;
};

// A command's result on success: the JSON text to send, or a byte sequence
// that each transport encodes in its own way (the headless host as a JSON
// array, the window as raw bytes for the page).
class CommandResult {
 public:
  CommandResult(std::string json)
      : value_(std::move(json)) {}  // NOLINT: JSON text reads as a result
  CommandResult(ByteResult bytes) : value_(std::move(bytes)) {}  // NOLINT

  bool is_bytes() const { return std::holds_alternative<ByteResult>(value_); }
  std::string& json() { return std::get<std::string>(value_); }
  ByteResult& bytes() { return std::get<ByteResult>(value_); }

 private:
  std::variant<std::string, ByteResult> value_;
};

}  // namespace quillmark
