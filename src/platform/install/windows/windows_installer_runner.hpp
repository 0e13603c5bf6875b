#pragma once

#include <string>

#include "updater/package_installer.hpp"

namespace quillmark {

// Windows: the package is an NSIS installer (an MSI one is run through
// msiexec); the core has checked its content against its kind. It is stored
// in the temporary folder and started in the install mode of the settings;
// then this process ends so the installer can replace its files.
class WindowsInstallerRunner final : public PackageInstaller {
 public:
  // `install_mode`: "passive" (unattended, progress shown), "quiet" or
  // "basicUi".
  explicit WindowsInstallerRunner(std::string install_mode) : install_mode_(std::move(install_mode)) {}

  expected<PackageKind, std::string> package_kind() const override;
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override;
  expected<void, std::string> restart() override;

 private:
  std::string install_mode_;
};

}  // namespace quillmark
