#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/install/linux/dpkg_system.hpp"
#include "updater/package_installer.hpp"

namespace quillmark {

// How this copy of the app sits on the machine, as saved at start-up.
struct LinuxInstallation {
  // The path saved at start-up (see running_executable): once the file is
  // replaced, /proc/self/exe names the deleted old one.
  std::filesystem::path executable;
  std::vector<std::string> argv;  // what the restart passes to the new version
  std::string package_name;       // the Debian package that may own the executable
  // Where a downloaded .deb waits for the package installer: this user's own.
  std::filesystem::path staging_dir;
};

// Linux: the app is either
//  - package-managed: its executable belongs to an installed .deb, which
//    takes the new .deb through the package's root install helper under
//    pkexec (the desktop asks for authority), or
//  - self-contained: an executable in a folder this user can write, replaced
//    in place by the new executable;
// anything else cannot update itself and says so before any download. Either
// way the restart executes the same path again.
class LinuxPackageInstaller final : public PackageInstaller {
 public:
  explicit LinuxPackageInstaller(LinuxInstallation installation, DpkgSystem dpkg = {})
      : installation_(std::move(installation)), dpkg_(std::move(dpkg)) {}

  // The running executable's path, read from /proc/self/exe.
  static expected<std::filesystem::path, std::string> running_executable();
  // $XDG_CACHE_HOME/<identifier>/updates (else ~/.cache/...).
  static std::filesystem::path default_staging_dir(const std::string& identifier);

  // Removes what an install cut short by a crash left behind: a staged
  // executable beside this one, a staged .deb. Files another running copy
  // is still writing are left alone.
  void remove_stale_files() const;

  expected<PackageKind, std::string> package_kind() const override;
  expected<std::unique_ptr<PackageFile>, std::string> create_package_file(
      PackageKind kind, const std::string& file_name) override;
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override;
  expected<void, std::string> restart() override;

 private:
  std::string staging_prefix() const { return "." + installation_.package_name + "-update-"; }

  LinuxInstallation installation_;
  DpkgSystem dpkg_;
};

}  // namespace quillmark
