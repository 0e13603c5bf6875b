#pragma once

// How long after the system audio track a sound reaches the microphone track:
// the lag of the strongest cross-correlation between the two over a window,
// searched coarsely at a quarter of the rate and refined to a fraction of a
// sample at the full rate. Both signals are pre-emphasised first, which
// flattens speech's spectrum enough for the echo path's main arrival to stand
// out from the pitch's repetitions.

#include <cstdint>
#include <optional>
#include <span>

namespace quillmark {

// Lags the search covers, in samples: the microphone sample n is compared with
// the reference sample n - lag. A small negative lag is a microphone track
// that started a little late.
struct EchoLagRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
};

struct EchoDelay {
  double lag = 0.0;  // samples, with a fraction
  // The correlation peak over the root mean square of the correlation at
  // every lag searched: around 4 for unrelated signals, tens for an echo.
  double confidence = 0.0;
};

// The lag at which `reference` best explains `mic`. `reference` holds the
// reference from `range.max` samples before mic[0] to `-range.min` samples
// after the window's end: mic.size() + range.max - range.min samples. None
// when either signal is practically silent over the window.
std::optional<EchoDelay> estimate_echo_delay(std::span<const float> mic,
                                             std::span<const float> reference, EchoLagRange range);

// The largest normalised correlation between `mic` and `reference` at lags
// from range.min to range.max (laid out as above), in magnitude: how well a
// lag near a known one explains a short stretch. 0 when either is silent.
double echo_correlation(std::span<const float> mic, std::span<const float> reference,
                        EchoLagRange range);

}  // namespace quillmark
