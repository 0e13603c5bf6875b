#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/audio_device_layer.hpp"

namespace quillmark {

// The audio device layer on a PulseAudio server (PipeWire's included), through
// libpulse's threaded main loop. The microphone is the server's default
// source; the system audio is the monitor of its default sink. Each stream is
// pinned to the device it opened: when that device goes away the stream fails
// with the server's text instead of being moved to another one (which would
// record the speakers into the microphone track). No server, or a server that
// died, means no device. A connection is made when a device is first asked
// for and made again after the server went away. Watchers hear of the
// server's default and device changes (its subscription events) and of the
// connection's loss; a device's identity is its source's name.
// How the server's clients and mixers (pavucontrol, the desktop's sound
// settings) show the app and its streams.
struct PulseAudioIdentity {
  std::string name;       // "Quillmark"
  std::string id;         // the application identifier
  std::string icon_name;  // the icon theme name of the app's icon
  std::string version;
};

class PulseAudioDeviceLayer final : public AudioDeviceLayer {
 public:
  explicit PulseAudioDeviceLayer(PulseAudioIdentity identity);
  ~PulseAudioDeviceLayer() override;
  PulseAudioDeviceLayer(const PulseAudioDeviceLayer&) = delete;
  PulseAudioDeviceLayer& operator=(const PulseAudioDeviceLayer&) = delete;

  std::unique_ptr<AudioDevice> default_device(DataFlow flow) override;
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice& device, StreamConfig config,
      std::unique_ptr<StreamCallbacks> callbacks) override;
  std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> changed) override;

  class Connection;
  class Watchers;

 private:
  std::shared_ptr<Connection> connection();

  PulseAudioIdentity identity_;
  std::shared_ptr<Watchers> watchers_;
  std::mutex mutex_;
  std::shared_ptr<Connection> current_;
};

}  // namespace quillmark
