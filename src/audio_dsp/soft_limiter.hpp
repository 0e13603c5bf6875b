#pragma once

#include <cmath>

namespace quillmark {

// Passes magnitudes up to the knee at 0.8 unchanged and bends larger ones
// smoothly towards 1 with tanh, so a hot mix never clips. Continuous at the
// knee; NaN stays NaN.
inline float soft_limit(float s) {
  constexpr float kKnee = 0.8F;
  constexpr float kRange = 0.2F;
  const float magnitude = std::fabs(s);
  if (magnitude <= kKnee) return s;
  const float bent = kKnee + kRange * std::tanh((magnitude - kKnee) / kRange);
  return std::copysign(bent, s);
}

}  // namespace quillmark
