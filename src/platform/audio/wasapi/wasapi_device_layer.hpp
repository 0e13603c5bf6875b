#pragma once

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
};

// The audio device layer on WASAPI in shared mode: default endpoints for the
// console role, event-driven 32-bit float streams, loopback capture on render
// endpoints. Each stream runs one thread of its own that waits for the
// engine's packets and delivers them to the callbacks.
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

 private:
  WasapiOptions options_;
  void* mta_cookie_ = nullptr;  // keeps the multithreaded apartment alive
};

}  // namespace quillmark
