#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillmark {

enum class CaptureSource { Microphone, SystemAudio };

// Whether a started source's audio still reaches its spool file. Written by
// the source's data callback (delivery, stream end) and its spool writer
// (stuck writes); read by the status and the stop.
struct SourceHealth {
  // Steady-clock nanoseconds since the writer began a write that has not
  // succeeded yet (refused, or still blocked in the system); 0 when none.
  std::atomic<std::int64_t> stuck_since{0};
  // The stream ended by an error, or the writer could not keep a file.
  std::atomic<bool> ended{false};
  // The source delivered a packet of audio.
  std::atomic<bool> delivered{false};
};

// How long a write may be stuck before the page is told the source's audio
// does not reach its file.
inline constexpr auto kStuckWriteLimit = std::chrono::seconds(2);

// Steady-clock time as stored in SourceHealth::stuck_since (never 0).
std::int64_t stuck_stamp(std::chrono::steady_clock::time_point when) noexcept;

// Level meters and source flags of one capture, shared lock-free between the
// audio callbacks (writers) and the status command (reader).
struct CaptureLevels {
  // Bit patterns of non-negative floats: as unsigned integers they order like
  // the values, which is what lets the merge be a plain integer maximum.
  std::atomic<std::uint32_t> mic_level{0};
  std::atomic<std::uint32_t> system_level{0};
  // Whether each source started (written once by the capture thread).
  std::atomic<bool> mic{false};
  std::atomic<bool> system{false};
  SourceHealth mic_health;
  SourceHealth system_health;

  std::atomic<std::uint32_t>& level_cell(CaptureSource source) noexcept {
    return source == CaptureSource::Microphone ? mic_level : system_level;
  }
  SourceHealth& health(CaptureSource source) noexcept {
    return source == CaptureSource::Microphone ? mic_health : system_health;
  }
};

// The page's flag for a source: it started, its stream has not ended, and
// no write of its audio has been stuck for more than kStuckWriteLimit.
bool source_live(CaptureLevels& levels, CaptureSource source,
                 std::chrono::steady_clock::time_point now) noexcept;

// Raises the cell to `peak` if that is higher; never lowers it. `peak` must be
// a non-negative float (the callers clamp to 0..1).
void merge_peak(std::atomic<std::uint32_t>& cell, float peak) noexcept;

// Reads the highest peak since the last read and resets the cell to 0.
float take_peak(std::atomic<std::uint32_t>& cell) noexcept;

}  // namespace quillmark
