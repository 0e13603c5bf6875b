#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "updater/package_installer.hpp"

namespace quillmark {

// What the Windows runner needs to know of this copy of the app.
struct WindowsInstallation {
  std::filesystem::path executable;  // the running program
  // The installer's Add/Remove Programs entry is
  // HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<identifier>;
  // its InstallLocation tells where the installed copy is.
  std::string identifier;
  std::string product_name;
  // Where the downloaded installers wait, each in a private folder of its
  // own: <local app data>\<identifier>\updates.
  std::filesystem::path updates_dir;
  // "passive" (progress only, no questions), "quiet" or "basicUi".
  std::string install_mode;
  // Runs right before the process ends for the installer; whatever the
  // app must finish first (its output is already written line by line).
  std::function<void()> exit_cleanup;
};

// Windows: the update is the NSIS installer (an MSI one is run through
// msiexec); the core has checked its signature, name and content. It is
// written under a random name into a private folder, read back and checked
// through a handle that lets nobody change or delete it, and started in the
// install mode of the settings while that handle is still open; then this
// process ends so the installer can replace its files.
class WindowsInstallerRunner final : public PackageInstaller {
 public:
  explicit WindowsInstallerRunner(WindowsInstallation installation)
      : installation_(std::move(installation)) {}

  static std::filesystem::path running_executable();
  static std::filesystem::path default_updates_dir(const std::filesystem::path& app_local_data_dir);

  // Removes the installers earlier updates left behind (an installer still
  // running keeps its own).
  void remove_stale_files() const;

  // The copy the installer installed takes NSIS installers; any other copy
  // (one unpacked by hand, a build tree) cannot update itself, since the
  // installer would update the installed copy instead.
  expected<PackageKind, std::string> package_kind() const override;
  expected<std::unique_ptr<PackageFile>, std::string> create_package_file(
      PackageKind kind, const std::string& file_name) override;
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override;
  // The installer has taken over by the time this could run.
  expected<void, std::string> restart() override { return {}; }

 private:
  WindowsInstallation installation_;
};

}  // namespace quillmark
