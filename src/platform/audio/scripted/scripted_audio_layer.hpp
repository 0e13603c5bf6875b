#pragma once

// An audio device layer whose devices, formats, packets, timing and failures
// are all given by the test, for deterministic tests of the capture.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_device_layer.hpp"

namespace quillmark {

// One step of a stream's script, played on the stream's own thread once the
// stream is started.
struct ScriptedPacket {
  // The layer's clock is moved forward to this offset from its origin before
  // the packet is delivered (never backwards).
  std::chrono::nanoseconds at{0};
  std::vector<float> samples{};
  // Non-empty: instead of delivering, the stream fails with this text.
  std::string error{};
  // When the packet's first frame was captured, as an offset from the clock's
  // origin (at or before `at` for a late packet, after the last packet's end
  // for audio the device never delivered); nothing: the stream cannot say.
  std::optional<std::chrono::nanoseconds> captured{};
  // The stream reports lost audio right before this packet.
  bool discontinuity = false;
  // Runs on the stream's thread before the packet: lets a test hold the
  // stream there (it must not be dropped meanwhile).
  std::function<void()> before{};
};

struct ScriptedDevice {
  DataFlow flow = DataFlow::Capture;
  // The device's name, which is also its identity (empty: the layer cannot
  // tell one device from another).
  std::string name;
  expected<StreamConfig, std::string> config = StreamConfig{48000, 2};
  std::string build_error;  // non-empty: building a stream fails with it
  std::string start_error;  // non-empty: starting the stream fails with it
  std::vector<ScriptedPacket> packets;
  // Runs inside build_input_stream, before anything else: lets a test hold
  // the capture thread at that point.
  std::function<void()> on_build;
};

class ScriptedAudioLayer final : public AudioDeviceLayer {
 public:
  ScriptedAudioLayer() = default;
  ScriptedAudioLayer(const ScriptedAudioLayer&) = delete;
  ScriptedAudioLayer& operator=(const ScriptedAudioLayer&) = delete;

  // The default device for this flow from now on; nothing means no device.
  // Watchers hear of it unless notifications are off.
  void set_default(DataFlow flow, std::optional<ScriptedDevice> device);
  // Off: like an audio system that tells nobody of its changes.
  void set_notifies(bool notifies);
  // Whether anybody watches the devices now.
  bool watched() const;

  std::unique_ptr<AudioDevice> default_device(DataFlow flow) override;
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice& device, StreamConfig config,
      std::unique_ptr<StreamCallbacks> callbacks) override;
  std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> changed) override;
  std::chrono::steady_clock::time_point now() const override;

  // The clock's origin: now() reads this plus the furthest offset reached.
  static std::chrono::steady_clock::time_point origin();
  // Moves the clock forward to `offset` from the origin (never backwards).
  void advance_clock_to(std::chrono::nanoseconds offset);

  // Waits until `count` streams have been started and every started stream
  // has played its whole script (or failed).
  void wait_until_played(int count);

  // Streams built with `config` as the capture asked for them, in build order.
  std::vector<StreamConfig> built_configs() const;
  // How many streams have been dropped, and how many callbacks objects have
  // been destroyed so far.
  int dropped() const;
  int callbacks_released() const;

 private:
  class Device;
  class Stream;
  class Watch;
  friend class Stream;
  friend class Watch;

  void note(const std::function<void()>& change);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ScriptedDevice> capture_;
  std::optional<ScriptedDevice> render_;
  std::vector<StreamConfig> built_;
  int started_ = 0;
  int playing_ = 0;
  int dropped_ = 0;
  int released_ = 0;
  bool notifies_ = true;
  std::atomic<std::int64_t> clock_ns_{0};
  // Held while watchers are called, so that a watch ends only between calls.
  mutable std::mutex watch_mutex_;
  std::vector<std::pair<const Watch*, std::function<void()>>> watchers_;
};

}  // namespace quillmark
