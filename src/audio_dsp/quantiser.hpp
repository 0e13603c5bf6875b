#pragma once

#include <cstdint>

namespace quillmark {

// A mixed sample as signed 16-bit PCM: limited to -1...1, scaled by 32767 and
// truncated toward zero. So -1 gives -32767, never -32768; NaN gives 0.
inline std::int16_t quantise(float s) {
  if (!(s == s)) return 0;
  const float limited = s < -1.0F ? -1.0F : (s > 1.0F ? 1.0F : s);
  return static_cast<std::int16_t>(limited * 32767.0F);
}

}  // namespace quillmark
