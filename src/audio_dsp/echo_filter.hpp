#pragma once

// The adaptive filter inside an echo canceller: it learns how the reference
// reaches the microphone and subtracts its estimate of that echo, frame by
// frame. It knows nothing of delays beyond its own length: the caller feeds
// the reference already aligned so that the echo path starts inside it.

#include <cstddef>
#include <span>

namespace quillmark {

class EchoFilter {
 public:
  virtual ~EchoFilter() = default;

  // Samples per call of process.
  virtual std::size_t frame_size() const = 0;
  // The longest echo path it models, in samples: how long a reference sample
  // goes on shaping the estimate.
  virtual std::size_t length() const = 0;

  // One frame of frame_size() samples each: writes to `cleaned` the
  // microphone minus the echo of `reference`, sample for sample, with no
  // delay of its own.
  virtual void process(std::span<const float> mic, std::span<const float> reference,
                       std::span<float> cleaned) = 0;
};

}  // namespace quillmark
