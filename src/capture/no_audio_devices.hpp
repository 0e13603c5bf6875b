#pragma once

#include "capture/audio_device_layer.hpp"

namespace quillmark {

// The audio layer of a machine without audio devices: always present, so
// that nothing has to carry a null layer. A capture on it runs with neither
// source.
class NoAudioDevices final : public AudioDeviceLayer {
 public:
  std::unique_ptr<AudioDevice> default_device(DataFlow) override { return nullptr; }
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice&, StreamConfig, std::unique_ptr<StreamCallbacks>) override {
    return unexpected(std::string("There is no audio device."));
  }
};

}  // namespace quillmark
