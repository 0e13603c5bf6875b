// The AudioDeviceLayer suite against the scripted layer the capture's tests
// drive: it must keep the same contract as the layers it stands in for.

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "capture/audio_device_layer_contract.hpp"
#include "platform/audio/scripted/scripted_audio_layer.hpp"

namespace quillmark::testing {
namespace {

// The two formats differ in both rate and channel count, so the flows can be told apart by format
// alone.
constexpr StreamConfig kMic{48000, 1};
constexpr StreamConfig kSpeakers{44100, 2};

// An empty name falls back to the flow's standard one. The packet list stays empty, so a caller
// that wants sound has to add it.
ScriptedDevice device_of(DataFlow flow, StreamConfig format, std::string name = {}) {
  ScriptedDevice device;
  device.name = name.empty() ? (flow == DataFlow::Capture ? "mic" : "speakers") : std::move(name);
  device.flow = flow;
  device.config = format;
  return device;
}

class ScriptedRig final : public AudioLayerRig {
 public:
  ScriptedRig() {
    layer_.set_default(DataFlow::Capture, device_of(DataFlow::Capture, kMic));
    layer_.set_default(DataFlow::Render, device_of(DataFlow::Render, kSpeakers));
  }

  AudioDeviceLayer& layer() override { return layer_; }
  StreamConfig device_format(DataFlow flow) const override {
    return flow == DataFlow::Capture ? kMic : kSpeakers;
  }

  // Writes the stream's whole script in advance and makes it the flow's default, which is why
  // after_start has nothing left to do. Events other than Loss get the tone alone.
  void before_stream(DataFlow flow, DeviceEvent event) override {
    const StreamConfig format = device_format(flow);
    ScriptedDevice device = device_of(flow, format);
    // Ten 10 ms packets of a half-scale 1 kHz sine in every channel.
    for (int packet = 0; packet < 10; ++packet) {
      std::vector<float> samples;
      // 10 ms is 480 frames at 48000 Hz and 441 at 44100 Hz, both exact, so no rounding drifts
      // between packets.
      const int frames = static_cast<int>(format.sample_rate / 100);
      for (int i = 0; i < frames; ++i) {
        // Time runs on across packets to keep the sine unbroken: at 48000 Hz packet 3 starts at
        // frame 1440, which is 30 ms.
        const double t = static_cast<double>(packet * frames + i) / format.sample_rate;
        const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        samples.insert(samples.end(), format.channels, value);
      }
      device.packets.push_back({std::chrono::milliseconds(10 * packet), std::move(samples), {}});
    }
    // The last tone packet is stamped 90 ms and lasts 10 ms, so the loss at 100 ms follows it
    // without a gap.
    if (event == DeviceEvent::Loss) {
      device.packets.push_back({std::chrono::milliseconds(100), {}, "The device was removed."});
      // Nothing a failed stream may deliver.
      device.packets.push_back(
          {std::chrono::milliseconds(110), std::vector<float>(format.channels), {}});
    }
    layer_.set_default(flow, std::move(device));
  }

  void after_start(DataFlow, DeviceEvent, const std::function<bool()>&) override {}
  // Only the name tells this device from the usual one; the format stays what device_format
  // promises.
  void change_default(DataFlow flow) override {
    layer_.set_default(flow, device_of(flow, device_format(flow), "other"));
  }
  void restore_default(DataFlow flow) override {
    layer_.set_default(flow, device_of(flow, device_format(flow)));
  }

 private:
  ScriptedAudioLayer layer_;
};

INSTANTIATE_TEST_SUITE_P(Scripted, AudioDeviceLayerContract,
                         ::testing::Values(AudioLayerBackend{
                             "Scripted", [] { return std::make_unique<ScriptedRig>(); }}),
                         testing::BackendName());

}  // namespace
}  // namespace quillmark::testing
