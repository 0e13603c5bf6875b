#pragma once

// The updater as the Windows executables wire it: WinHTTP for HTTPS,
// libgcrypt for the signatures (in the core), and the runner that starts the
// downloaded installer and ends this process. Built into the executables,
// not the core, because it names platform backends.

#ifdef QUILLMARK_HTTP_TEST_TRUST
#include <windows.h>
#endif

#include <cstdlib>
#include <string>

#include "config/settings.hpp"
#include "platform/http/winhttp/winhttp_fetcher.hpp"
#include "platform/install/windows/windows_installer_runner.hpp"
#include "app/update_test_overrides.hpp"
#include "quillmark/release_time.hpp"
#include "recordings/local_data_dir.hpp"
#include "updater/updater.hpp"

namespace quillmark {

#ifdef QUILLMARK_HTTP_TEST_TRUST
// Test builds only: with QUILLMARK_TEST_HOLD_INSTALL=GATE, an install stops
// right before it starts the installer (the downloaded file written, checked
// and held open), says so by creating GATE.started and goes on once GATE
// exists, so that the Wine test can try the file from another process.
class HeldInstall final : public PackageInstaller {
 public:
  explicit HeldInstall(PackageInstaller& inner) : inner_(inner) {
    if (const wchar_t* gate = _wgetenv(L"QUILLMARK_TEST_HOLD_INSTALL")) gate_ = gate;
  }

  expected<PackageKind, std::string> package_kind() const override { return inner_.package_kind(); }
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override {
    if (gate_.empty()) return inner_.install(package, verify, before_commit);
    return inner_.install(package, verify, [this, &before_commit] {
      const HANDLE started = CreateFileW((gate_ + L".started").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (started != INVALID_HANDLE_VALUE) CloseHandle(started);
      for (int waited = 0; waited < 6000 && GetFileAttributesW(gate_.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) {
        Sleep(20);
      }
      return before_commit();
    });
  }
  expected<void, std::string> restart() override { return inner_.restart(); }

 private:
  PackageInstaller& inner_;
  std::wstring gate_;
};
#endif

class WindowsUpdater {
 public:
  WindowsUpdater(const Settings& settings, const LocalDataDir& data_dir)
      : settings_(settings.updater),
        http_(make_fetcher()),
        installer_(WindowsInstallation{WindowsInstallerRunner::running_executable(), settings.identifier,
                                       settings.product_name, updates_dir(data_dir),
                                       settings.updater.windows_install_mode, nullptr}),
        updater_(settings_,
                 RunningBuild{settings.version, build::kReleaseTime, {settings.package_name, settings.product_name}},
                 http_, package_installer(), update_test_options()) {
    apply_update_test_overrides(settings_);
    // The installers earlier updates started from there have done their work.
    installer_.remove_stale_files();
  }

  Updater& updater() { return updater_; }

 private:
  static std::filesystem::path updates_dir(const LocalDataDir& data_dir) {
    const auto root = data_dir.app_local_data_dir();
    return root ? WindowsInstallerRunner::default_updates_dir(*root) : std::filesystem::path();
  }

  // Test builds only (QUILLMARK_UPDATER_TEST_TRUST): the end-to-end test
  // under Wine points this build at its local server, CA and key, and at a
  // short download deadline.
  static WinHttpFetcher make_fetcher() {
#ifdef QUILLMARK_HTTP_TEST_TRUST
    WinHttpTestTrust trust;
    if (const wchar_t* ca = _wgetenv(L"QUILLMARK_TEST_CA_FILE")) trust.ca_file = ca;
    return WinHttpFetcher(std::move(trust));
#else
    return WinHttpFetcher();
#endif
  }

  PackageInstaller& package_installer() {
#ifdef QUILLMARK_HTTP_TEST_TRUST
    return held_;
#else
    return installer_;
#endif
  }

  UpdaterSettings settings_;
  WinHttpFetcher http_;
  WindowsInstallerRunner installer_;
#ifdef QUILLMARK_HTTP_TEST_TRUST
  HeldInstall held_{installer_};
#endif
  Updater updater_;
};

}  // namespace quillmark
