#pragma once

// How the system audio track reaches the microphone track: the generalised
// cross-correlation of the two over a window, with the spectrum's magnitude
// mostly divided out (the phase transform, softened to the power 0.75), so
// that speech's harmonics and formants leave the room's arrivals standing
// out as peaks at their lags. One window's correlation is a rough picture of
// the echo path; two pictures of the same room, compared, tell how far the
// path moved between them to a fraction of a sample, which a single peak
// cannot (a drifting delay smears it, and a strong reflection rivals it).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_dsp/echo_fft.hpp"

namespace quillmark {

// Lags searched, in samples: the microphone sample n is compared with the
// reference sample n - lag. A small negative lag is a microphone track that
// started a little late.
struct EchoLagRange {
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// One window's picture of the echo path.
struct EchoPath {
  // The correlation at each lag from first_lag (the range's min) on.
  std::vector<float> correlation;
  std::int64_t first_lag = 0;
  // The strongest lag where the correlation's energy over 2 ms peaks.
  std::int64_t peak = 0;
  // Where in the window (samples from mic[0]) the measurement stands: the
  // reference's loudness, moved onto the microphone by the peak's lag,
  // weighs each moment. A drifting path is caught mostly where the other
  // side speaks loudest.
  double centre = 0.0;
  // The largest correlation over its root mean square across the lags:
  // about 4 for unrelated signals, well above 10 for an echo.
  double confidence = 0.0;
};

// How far one picture lies from another, and how alike they are.
struct EchoPathShift {
  double samples = 0.0;  // later's lags minus earlier's
  double match = 0.0;    // normalised correlation of the two near the earlier's peak
};

class EchoPathMeter {
 public:
  // Windows of at most `window` microphone samples.
  EchoPathMeter(EchoLagRange range, std::size_t window);

  EchoLagRange range() const { return range_; }

  // `reference` holds the reference from range.max samples before mic[0] to
  // -range.min samples after the window's end: mic.size() + range.max -
  // range.min samples. None when either is practically silent.
  std::optional<EchoPath> measure(std::span<const float> mic, std::span<const float> reference);

  // The shift, within `reach` of `around`, that lays `later` best over
  // `earlier` where the earlier's path has its energy.
  static EchoPathShift shift(const EchoPath& earlier, const EchoPath& later, std::int64_t around,
                             std::int64_t reach);

 private:
  EchoLagRange range_;
  std::size_t window_;
  EchoFft fft_;
  std::vector<float> re_;
  std::vector<float> im_;
  std::vector<float> xr_;
  std::vector<float> xi_;
};

// The largest normalised correlation, in magnitude, between `mic` and
// `reference` (laid out as for measure) at lags from range.min to range.max:
// how well a lag near a known one explains a short stretch. 0 when either is
// silent.
double echo_correlation(std::span<const float> mic, std::span<const float> reference,
                        EchoLagRange range);

}  // namespace quillmark
