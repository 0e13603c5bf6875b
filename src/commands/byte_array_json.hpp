#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_result.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Encodes bytes as a JSON array of integers 0-255 ("[82,73,70,70,...]"),
// built in one piece: a WAV answer can be hundreds of megabytes, so the text
// is sized exactly up front and written without any intermediate copies.
std::string encode_byte_array(std::span<const std::uint8_t> bytes);

// Exact length of encode_byte_array's output for these bytes.
std::size_t encoded_byte_array_size(std::span<const std::uint8_t> bytes);

// Writes the encoding to `out`, which must have room for
// encoded_byte_array_size(bytes) + 3 characters (the last element is written
// with the same fixed-size copy as the others). Returns the encoded length.
std::size_t write_byte_array(std::span<const std::uint8_t> bytes, char* out);

// Writes the JSON array of a byte result to `sink` piece by piece, never
// holding the whole text: an hour's WAV file is 115 MB, its text 400 MB. If
// the bytes cannot all be read, the array is closed where they ended and the
// read failure's text is returned.
expected<void, std::string> stream_byte_array(const ByteResult& bytes,
                                              const std::function<void(std::string_view)>& sink);

}  // namespace quillmark
