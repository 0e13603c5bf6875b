#pragma once

#include <span>

namespace quillmark {

// One-pole DC-blocking filter, y = 0.995 * y1 + (x - x1), in single precision.
// Its state carries over from block to block.
class DcBlocker {
 public:
  void process(std::span<float> samples) {
    for (float& sample : samples) {
      const float x = sample;
      const float y = kCoefficient * y1_ + (x - x1_);
      x1_ = x;
      y1_ = y;
      sample = y;
    }
  }

 private:
  static constexpr float kCoefficient = 0.995F;
  float x1_ = 0.0F;
  float y1_ = 0.0F;
};

}  // namespace quillmark
