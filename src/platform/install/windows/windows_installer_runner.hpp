#pragma once

#include <string>

#include "updater/package_installer.hpp"

namespace quillmark {

// Windows: the package is an NSIS or an MSI installer, told apart by its
// content. It is stored in the temporary folder and started in the install
// mode of the settings; then this process ends so the installer can replace
// its files.
class WindowsInstallerRunner final : public PackageInstaller {
 public:
  // `install_mode`: "passive" (unattended, progress shown), "quiet" or
  // "basicUi".
  explicit WindowsInstallerRunner(std::string install_mode) : install_mode_(std::move(install_mode)) {}

  std::string_view target() const override { return "windows-x86_64"; }
  expected<void, std::string> install(std::span<const std::uint8_t> package, const Verify& verify) override;
  expected<void, std::string> restart() override;

 private:
  std::string install_mode_;
};

}  // namespace quillmark
