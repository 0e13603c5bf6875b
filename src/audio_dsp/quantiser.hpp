#pragma once

#include <cstdint>

namespace quillmark {

// A mixed sample as signed 16-bit PCM: limited to -1...1, scaled by 32767 and
// truncated toward zero. So -1 gives -32767, never -32768; NaN gives 0.
// Written as selects without branches, so that loops over it vectorise.
inline std::int16_t quantise(float s) {
  float limited = s < -1.0F ? -1.0F : s;
  limited = limited > 1.0F ? 1.0F : limited;
  limited = s == s ? limited : 0.0F;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(limited * 32767.0F));
}

}  // namespace quillmark
