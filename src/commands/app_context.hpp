#pragma once

#include "app/settings.hpp"
#include "platform/paths/local_data_dir.hpp"

namespace quillmark {

class AudioDeviceLayer;  // platform/audio/audio_device_layer.hpp
class Updater;           // commands/updater/updater.hpp

// What the shell hands the commands besides the capture state: the settings
// and the platform services they read. Owned by whoever runs the app (the
// window shell or the headless host) and outlives every command. A service
// left null is one this host does not offer; the commands that need it answer
// an error instead of running.
struct AppContext {
  const Settings& settings;
  const LocalDataDir& local_data_dir;
  AudioDeviceLayer* audio = nullptr;
  Updater* updater = nullptr;
};

}  // namespace quillmark
