#pragma once

#include <cstdint>

namespace quillmark {

// Every spool file holds audio at this rate, whatever the device's rate.
inline constexpr std::uint32_t kSpoolSampleRate = 16000;

// Streaming: more input may follow, so only outputs whose whole kernel has
// arrived are produced. Final: no more input; every remaining output whose
// position lies before the end is produced with its kernel cut off there.
enum class ResampleMode { Streaming, Final };

// The windowed-sinc design for converting `rate` to 16 kHz.
struct SincParameters {
  bool pass_through = false;    // the rate is 16 kHz exactly: nothing to convert
  double ratio = 1.0;           // input samples per output sample
  double cutoff = 0.95;         // of the lower Nyquist frequency, with 5 % guard band
  std::int64_t half_width = 9;  // input samples on each side of an output position
};

SincParameters sinc_parameters(std::uint32_t rate);

// How many spool samples `input` samples at `rate` become once resampled to
// the end (final mode): one for every k with k × ratio < input, in the
// resampler's own double arithmetic; `input` itself at 16 kHz.
std::uint64_t spool_samples_for(std::uint32_t rate, std::uint64_t input);

// floor(value) as a signed 64-bit integer, saturating at the type's limits
// (and 0 for a value that is not a number).
std::int64_t saturating_floor(double value);

}  // namespace quillmark
