#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "capture/audio_device_layer.hpp"

namespace quillmark {

struct WasapiOptions {
  // Where a render endpoint cannot be captured in loopback (Wine), a capture
  // endpoint whose friendly name contains this text may stand in for the
  // default render endpoint. Empty in the application; set only by the test
  // host that runs under Wine.
  std::wstring render_stand_in_name;
  // Test hosts only: the n-th event the layer creates (counting from 1; a
  // stream makes two, its packet event and then its stop event) fails as if
  // the system had none left. 0 in the application.
  unsigned failing_event = 0;
};

// The audio device layer on WASAPI in shared mode: default endpoints for the
// console role, event-driven 32-bit float streams, loopback capture on render
// endpoints. Each stream runs one thread of its own that waits for the
// engine's packets and delivers them to the callbacks. A stream whose event
// cannot be created cannot run at all: build_input_stream throws
// std::system_error then, which ends the capture thread as failed. A device's
// identity is its endpoint id; watchers hear of the engine's endpoint
// notifications (a new default for the console role, an endpoint added,
// removed or changing state).
class WasapiDeviceLayer final : public AudioDeviceLayer {
 public:
  explicit WasapiDeviceLayer(WasapiOptions options = {});
  ~WasapiDeviceLayer() override;
  WasapiDeviceLayer(const WasapiDeviceLayer&) = delete;
  WasapiDeviceLayer& operator=(const WasapiDeviceLayer&) = delete;

  std::unique_ptr<AudioDevice> default_device(DataFlow flow) override;
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice& device, StreamConfig config,
      std::unique_ptr<StreamCallbacks> callbacks) override;
  std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> changed) override;

 private:
  void* make_event(bool manual_reset);

  WasapiOptions options_;
  std::atomic<unsigned> events_made_{0};
  void* mta_cookie_ = nullptr;  // keeps the multithreaded apartment alive
};

}  // namespace quillmark
