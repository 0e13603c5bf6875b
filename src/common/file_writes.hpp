#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace quillmark {

// Writes `bytes` at `offset` of the open file, all of them, without moving
// or using the stream's own position: several threads may each write their
// own stretch of one file at once. 0, or the errno of the failure. The
// stream must hold nothing buffered (it is only ever written this way).
int write_at(std::FILE* file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

}  // namespace quillmark
