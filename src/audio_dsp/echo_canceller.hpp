#pragma once

// Removing from a recording's microphone track the echo of what the computer
// played: on speakers rather than a headset the microphone hears the other
// side of the meeting too, a few tens of milliseconds after the system audio
// track has it. The canceller works on finished tracks (16 kHz mono, on the
// recording's common time base), so it may look ahead and take its time to
// converge; how it does so is its backend's.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

// One microphone track's canceller, fed in time order.
class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;

  // Feeds the next stretch of both tracks: equal lengths, any length (a
  // source whose track has ended is fed as zeros). Appends to `cleaned` the
  // microphone samples, echo removed, that are ready. Over the whole track
  // `cleaned` receives exactly as many samples as `mic` was fed, the k-th
  // standing for the k-th microphone sample: whatever the canceller delays
  // internally, its output is on the track's time base.
  virtual void process(std::span<const float> mic, std::span<const float> reference,
                       std::vector<float>& cleaned) = 0;

  // No more input: appends the samples still held back.
  virtual void finish(std::vector<float>& cleaned) = 0;
};

// Makes a canceller for each recording that asks for one. A build without a
// canceller has no factory at all, and says so to the page.
class EchoCancellerFactory {
 public:
  virtual ~EchoCancellerFactory() = default;
  // The canceller, or the reason none could be made (its library's words).
  virtual expected<std::unique_ptr<EchoCanceller>, std::string> make() const = 0;
};

}  // namespace quillmark
