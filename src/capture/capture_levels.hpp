#pragma once

#include <atomic>
#include <cstdint>

namespace quillmark {

enum class CaptureSource { Microphone, SystemAudio };

// Level meters and source flags of one capture, shared lock-free between the
// audio callbacks (writers) and the status command (reader).
struct CaptureLevels {
  // Bit patterns of non-negative floats: as unsigned integers they order like
  // the values, which is what lets the merge be a plain integer maximum.
  std::atomic<std::uint32_t> mic_level{0};
  std::atomic<std::uint32_t> system_level{0};
  std::atomic<bool> mic{false};
  std::atomic<bool> system{false};

  std::atomic<std::uint32_t>& level_cell(CaptureSource source) noexcept {
    return source == CaptureSource::Microphone ? mic_level : system_level;
  }
};

// Raises the cell to `peak` if that is higher; never lowers it. `peak` must be
// a non-negative float (the callers clamp to 0..1).
void merge_peak(std::atomic<std::uint32_t>& cell, float peak) noexcept;

// Reads the highest peak since the last read and resets the cell to 0.
float take_peak(std::atomic<std::uint32_t>& cell) noexcept;

}  // namespace quillmark
