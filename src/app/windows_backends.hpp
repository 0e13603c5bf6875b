#pragma once

// The Windows headless host's backends: the log on standard error, the
// user's local application-data folder, WASAPI and the updater over WinHTTP
// and the downloaded installer. No codec library: WAV files only (the
// separate tracks among them). See app_services.hpp.

#include <cstdlib>
#include <string_view>

#include "app/windows_updater.hpp"
#include "config/settings.hpp"
#include "platform/audio/wasapi/wasapi_device_layer.hpp"
#include "platform/log/stderr/stderr_log_sink.hpp"
#include "platform/paths/known_folder/known_folder_local_data_dir.hpp"
#include "recordings/mixdown_tools.hpp"

namespace quillmark {

struct WindowsBackends {
  using DataDir = KnownFolderLocalDataDir;
  using Updater = WindowsUpdater;
  struct Mixing {
    MixdownTools tools() const { return {}; }
  };

  static LogSink* make_log_sink(const Settings&) { return new StderrLogSink; }

  static WindowsUpdater make_updater(const Settings& settings, const LocalDataDir& data_dir, int,
                                     char**) {
    return WindowsUpdater(settings, data_dir);
  }

  static AudioDeviceLayer* make_audio(const Settings&, [[maybe_unused]] int argc,
                                      [[maybe_unused]] char** argv) {
    WasapiOptions options;
#ifdef QUILLMARK_WASAPI_RENDER_STAND_IN
    // Test build only: Wine cannot capture a render endpoint in loopback, so
    // the sink's monitor (a capture endpoint) stands in for it.
    options.render_stand_in_name = QUILLMARK_WASAPI_RENDER_STAND_IN;
    // --failing-event N: the N-th event the audio layer creates fails, as
    // when the system has none left.
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string_view(argv[i]) == "--failing-event") {
        options.failing_event = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
      }
    }
#endif
    return new WasapiDeviceLayer(options);
  }
};

}  // namespace quillmark
