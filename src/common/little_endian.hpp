#pragma once

#include <bit>
#include <cstdint>

namespace quillmark {

// A 32-bit value in little-endian byte order, or back: the files this
// program writes are little-endian whatever the machine.
constexpr std::uint32_t little_endian32(std::uint32_t value) noexcept {
  if constexpr (std::endian::native == std::endian::big) return std::byteswap(value);
  return value;
}

}  // namespace quillmark
