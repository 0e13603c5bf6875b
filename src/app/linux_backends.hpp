#pragma once

// The Linux executables' backends (the window and the headless host): the
// GLib log, the XDG data folder, PulseAudio, the updater over libcurl and
// dpkg, and the mixdown's codecs. See app_services.hpp.

#include "app/linux_mixdown_tools.hpp"
#include "app/linux_updater.hpp"
#include "config/settings.hpp"
#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"
#include "platform/log/glib/glib_log_sink.hpp"
#include "platform/paths/xdg/xdg_local_data_dir.hpp"

namespace quillmark {

struct LinuxBackends {
  using DataDir = XdgLocalDataDir;
  using Updater = LinuxUpdater;
  using Mixing = LinuxMixdownTools;

  static LogSink* make_log_sink(const Settings& settings) {
    return new GlibLogSink(settings.package_name);
  }

  static LinuxUpdater make_updater(const Settings& settings, const LocalDataDir&, int argc,
                                   char** argv) {
    return LinuxUpdater(settings, argc, argv);
  }

  static AudioDeviceLayer* make_audio(const Settings& settings, int, char**) {
    return new PulseAudioDeviceLayer(
        {settings.product_name, settings.identifier, settings.package_name, settings.version});
  }
};

}  // namespace quillmark
