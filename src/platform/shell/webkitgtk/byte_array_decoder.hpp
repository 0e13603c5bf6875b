#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmark {

// Reads back a JSON array of integers 0-255 written compactly ("[82,73,70]"):
// the form every byte-array answer takes. Nothing when the text is anything
// else, so the caller can send it on as JSON instead.
std::optional<std::vector<std::uint8_t>> decode_byte_array_json(std::string_view json);

// Whether an answer looks like a byte array at all: an array whose first
// element is a number. Cheap, so it can run on the main thread.
bool looks_like_byte_array_json(std::string_view json);

}  // namespace quillmark
