/*
 * Keeps peak meters and judges source health with atomics alone: merging raises a cell, taking
 * empties it.
 */
#include "capture/capture_levels.hpp"

#include <bit>

namespace quillmark {

void merge_peak(std::atomic<std::uint32_t>& cell, float peak) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(peak);
  auto current = cell.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop ends once another thread has stored an equal
  // or higher peak.
  while (bits > current && !cell.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
  }
}

std::int64_t stuck_stamp(std::chrono::steady_clock::time_point when) noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // 0 stands for no stuck write, so a clock reading of 0 becomes 1.
  return ns.count() == 0 ? 1 : ns.count();
}

bool source_live(CaptureLevels& levels, CaptureSource source,
                 std::chrono::steady_clock::time_point now) noexcept {
  const bool started = (source == CaptureSource::Microphone ? levels.mic : levels.system)
                           .load(std::memory_order_acquire);
  const SourceHealth& health = levels.health(source);
  if (!started || health.ended.load(std::memory_order_acquire)) return false;
  const std::int64_t since = health.stuck_since.load(std::memory_order_acquire);
  // Stuck for exactly 2,000,000,000 ns still counts as live; one nanosecond more does not.
  return since == 0 ||
         stuck_stamp(now) - since <=
             std::chrono::duration_cast<std::chrono::nanoseconds>(kStuckWriteLimit).count();
}

float take_peak(std::atomic<std::uint32_t>& cell) noexcept {
  // A single exchange, so no peak merged between reading and clearing is lost.
  return std::bit_cast<float>(cell.exchange(0, std::memory_order_relaxed));
}

}  // namespace quillmark
