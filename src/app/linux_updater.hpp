#pragma once

// The updater as the Linux executables (the window and the headless host)
// wire it: libcurl for HTTPS, and the installer that knows whether this copy
// belongs to an installed .deb or is a self-contained executable. Built into
// the executables, not the core, because it names platform backends.

#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/install/linux/linux_package_installer.hpp"
#include "app/update_test_overrides.hpp"
#include "quillmark/release_time.hpp"
#include "updater/updater.hpp"

namespace quillmark {

class LinuxUpdater {
 public:
  LinuxUpdater(const Settings& settings, int argc, char** argv)
      : settings_(settings.updater),
        http_(make_fetcher()),
        installer_(LinuxInstallation{LinuxPackageInstaller::running_executable().value_or(argc > 0 ? argv[0] : ""),
                                     std::vector<std::string>(argv, argv + argc), settings.package_name,
                                     LinuxPackageInstaller::default_staging_dir(settings.identifier)},
                   make_dpkg_system()),
        updater_(settings_,
                 RunningBuild{settings.version, build::kReleaseTime, {settings.package_name, settings.product_name}},
                 http_, installer_, update_test_options()) {
    apply_update_test_overrides(settings_);
    // What a crash in the middle of an earlier install left behind.
    installer_.remove_stale_files();
  }

  Updater& updater() { return updater_; }

 private:
  // Test builds only (QUILLMARK_UPDATER_TEST_TRUST): the end-to-end test
  // points this build at its local server, CA and key, at a scratch package
  // system with a stand-in for pkexec, and at a short download deadline.
  static CurlHttpFetcher make_fetcher() {
#ifdef QUILLMARK_HTTP_TEST_TRUST
    CurlTestTrust trust;
    if (const char* ca = std::getenv("QUILLMARK_TEST_CA_FILE")) trust.ca_file = ca;
    if (const char* resolve = std::getenv("QUILLMARK_TEST_RESOLVE")) trust.resolve = {resolve};
    return CurlHttpFetcher(std::move(trust));
#else
    return CurlHttpFetcher();
#endif
  }

  static DpkgSystem make_dpkg_system() {
    DpkgSystem system;
#ifdef QUILLMARK_HTTP_TEST_TRUST
    if (const char* root = std::getenv("QUILLMARK_TEST_DPKG_ROOT")) system.root = root;
    if (const char* runner = std::getenv("QUILLMARK_TEST_PRIVILEGED_RUNNER")) system.privileged_runner = {runner};
#endif
    return system;
  }

  UpdaterSettings settings_;
  CurlHttpFetcher http_;
  LinuxPackageInstaller installer_;
  Updater updater_;
};

}  // namespace quillmark
