#pragma once

// The updater as the Windows executables wire it: WinHTTP for HTTPS,
// libgcrypt for the signatures (in the core), and the runner that starts the
// downloaded installer and ends this process. Built into the executables,
// not the core, because it names platform backends.

#include <memory>

#include "app/update_build.hpp"
#include "app/windows_update_build.hpp"
#include "config/settings.hpp"
#include "platform/http/winhttp/winhttp_fetcher.hpp"
#include "platform/install/windows/windows_installer_runner.hpp"
#include "quillmark/release_time.hpp"
#include "recordings/local_data_dir.hpp"
#include "updater/updater.hpp"

namespace quillmark {

class WindowsUpdater {
 public:
  WindowsUpdater(const Settings& settings, const LocalDataDir& data_dir)
      : settings_(updater_settings_for_build(settings.updater)),
        http_(update_fetcher_for_build()),
        installer_(WindowsInstallation{WindowsInstallerRunner::running_executable(),
                                       settings.identifier, settings.product_name,
                                       updates_dir(data_dir), settings.updater.windows_install_mode,
                                       nullptr}),
        updater_(settings_,
                 RunningBuild{settings.version,
                              build::kReleaseTime,
                              {settings.package_name, settings.product_name}},
                 http_, package_installer(), updater_options_for_build()) {
    // The installers earlier updates started from there have done their work.
    installer_.remove_stale_files();
  }

  Updater& updater() { return updater_; }

 private:
  static std::filesystem::path updates_dir(const LocalDataDir& data_dir) {
    const auto root = data_dir.app_local_data_dir();
    return root ? WindowsInstallerRunner::default_updates_dir(*root) : std::filesystem::path();
  }

  PackageInstaller& package_installer() { return wrapped_ ? *wrapped_ : installer_; }

  UpdaterSettings settings_;
  WinHttpFetcher http_;
  WindowsInstallerRunner installer_;
  std::unique_ptr<PackageInstaller> wrapped_ = installer_for_build(installer_);
  Updater updater_;
};

}  // namespace quillmark
