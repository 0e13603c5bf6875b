#include "capture/capture_levels.hpp"

#include <bit>

namespace quillmark {

void merge_peak(std::atomic<std::uint32_t>& cell, float peak) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(peak);
  auto current = cell.load(std::memory_order_relaxed);
  while (bits > current &&
         !cell.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
  }
}

float take_peak(std::atomic<std::uint32_t>& cell) noexcept {
  return std::bit_cast<float>(cell.exchange(0, std::memory_order_relaxed));
}

}  // namespace quillmark
