#pragma once

// The updater as the Linux executables (the window and the headless host)
// wire it: libcurl for HTTPS, and the installer that knows whether this copy
// belongs to an installed .deb or is a self-contained executable. Built into
// the executables, not the core, because it names platform backends.

#include <string>
#include <vector>

#include "app/linux_update_build.hpp"
#include "app/update_build.hpp"
#include "config/settings.hpp"
#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/install/linux/linux_package_installer.hpp"
#include "quillmark/release_time.hpp"
#include "updater/updater.hpp"

namespace quillmark {

class LinuxUpdater {
 public:
  LinuxUpdater(const Settings& settings, int argc, char** argv)
      : settings_(updater_settings_for_build(settings.updater)),
        http_(update_fetcher_for_build()),
        installer_(
            LinuxInstallation{
                LinuxPackageInstaller::running_executable().value_or(argc > 0 ? argv[0] : ""),
                std::vector<std::string>(argv, argv + argc), settings.package_name,
                LinuxPackageInstaller::default_staging_dir(settings.identifier)},
            dpkg_system_for_build()),
        updater_(settings_,
                 RunningBuild{settings.version,
                              build::kReleaseTime,
                              {settings.package_name, settings.product_name}},
                 http_, installer_, updater_options_for_build()) {
    // What a crash in the middle of an earlier install left behind.
    installer_.remove_stale_files();
  }

  Updater& updater() { return updater_; }

 private:
  UpdaterSettings settings_;
  CurlHttpFetcher http_;
  LinuxPackageInstaller installer_;
  Updater updater_;
};

}  // namespace quillmark
