#pragma once

// The audio device layer: the little the capture asks of the platform's audio
// system. Default devices by data flow, their own rate and channel count, and
// 32-bit float input streams that call back on the layer's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// Capture endpoints record; render endpoints are recorded in loopback (what
// the computer plays).
enum class DataFlow { Capture, Render };

// A device's own format, as its shared-mode mix runs it.
struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// An endpoint, as the layer found it when asked for the default.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual DataFlow data_flow() const = 0;
  virtual expected<StreamConfig, std::string> default_config() const = 0;
  // The audio system's name for it, for the log; empty when it has none.
  virtual std::string name() const { return {}; }
  // What tells this endpoint from any other, the same each time the layer is
  // asked for it (while the audio system lasts, and across its restarts
  // where the system keeps its names): a capture that follows the default
  // device compares defaults by it. Empty when the layer cannot tell, and
  // then a default is never taken for another device.
  virtual std::string id() const { return {}; }
};

// When a packet's audio was captured, as its stream knows it. A packet can be
// delivered long after its audio was captured (the process or its audio
// thread held up while the audio system kept the samples); only this tells a
// late packet from audio that never came.
struct PacketTiming {
  // When the packet's first frame was captured, on the layer's clock (now()).
  // Nothing when the stream cannot say: the packet then counts as captured
  // right before it was delivered.
  std::optional<std::chrono::steady_clock::time_point> captured;
  // The audio system lost audio right before this packet (an overrun, a hole,
  // a discontinuity the device reported): the time up to `captured` is
  // missing audio however short it is, not timing jitter.
  bool discontinuity = false;
};

// What a stream calls on the layer's thread. Both calls run on one thread,
// never concurrently with each other or themselves. After on_error the stream
// delivers nothing more. Neither throws: they run inside the audio system's
// own C callbacks and threads, which an exception must never unwind.
class StreamCallbacks {
 public:
  virtual ~StreamCallbacks() = default;
  // One delivered packet of interleaved samples.
  virtual void on_data(std::span<const float> samples, const PacketTiming& timing) noexcept = 0;
  // The stream failed; `text` is the layer's description of why.
  virtual void on_error(std::string_view text) noexcept = 0;
};

// A built input stream. Destroying it is "drop": delivery stops, and the
// callbacks object is destroyed before the destructor returns. A stream that
// fails releases its callbacks by itself right after on_error, so whatever
// they own (a queue's sending end) ends then rather than at drop.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual expected<void, std::string> start() = 0;
};

// Hears of changes for as long as it lives; destroying it ends the calls,
// none of which runs any more once the destructor has returned.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class AudioDeviceLayer {
 public:
  virtual ~AudioDeviceLayer() = default;

  // The default endpoint for this data flow, or nothing (no device, or no
  // audio system to ask).
  virtual std::unique_ptr<AudioDevice> default_device(DataFlow flow) = 0;

  // A 32-bit float input stream at `config`, delivering to `callbacks`; on a
  // render endpoint it captures in loopback. Not started yet.
  virtual expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice& device, StreamConfig config, std::unique_ptr<StreamCallbacks> callbacks) = 0;

  // Calls `changed` whenever a default device may have changed, a device
  // came or went, or the audio system went away or came back; nothing says
  // which. It runs on a thread of the layer's, possibly while the layer
  // holds its own locks, so it must only note the change and return (never
  // call back into the layer). Nothing when the layer cannot tell: whoever
  // follows the defaults then asks again from time to time, as it does
  // anyway in case a notification never comes.
  virtual std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> /*changed*/) {
    return nullptr;
  }

  // The clock the layer's packets are timed against; the capture aligns its
  // sources with it. Monotonic.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace quillmark
