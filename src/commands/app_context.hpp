#pragma once

#include "app/settings.hpp"
#include "platform/paths/local_data_dir.hpp"

namespace quillmark {

// What the shell hands the commands besides the capture state: the settings
// and the platform services they read. Owned by whoever runs the app (the
// window shell or the headless host) and outlives every command.
struct AppContext {
  const Settings& settings;
  const LocalDataDir& local_data_dir;
};

}  // namespace quillmark
