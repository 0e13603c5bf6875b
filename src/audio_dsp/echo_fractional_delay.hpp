#pragma once

// Reading a signal between its samples, for a reference that has to follow a
// drifting delay: Hann-windowed sinc interpolation over 32 samples at the
// nearest 1/1024 of a sample. Whole-sample positions read the sample itself.

#include <cstdint>
#include <span>

namespace quillmark {

class EchoFractionalDelay {
 public:
  // The samples read around floor(position): this many before it and
  // kAfter after it.
  static constexpr std::int64_t kBefore = 15;
  static constexpr std::int64_t kAfter = 16;

  // The signal at `position`, where signal[0] is sample `first`; samples
  // outside the span read as zeros.
  static float at(std::span<const float> signal, std::int64_t first, double position);
};

}  // namespace quillmark
