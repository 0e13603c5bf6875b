#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "updater/package_installer.hpp"

namespace quillmark {

// Linux: the package is the new executable. It replaces the running one by
// rename, and the restart executes the same path again.
class SelfReplaceInstaller final : public PackageInstaller {
 public:
  // `executable` must be the path saved at start-up (see running_executable):
  // once the file is replaced, /proc/self/exe names the deleted old one.
  // `argv` is what the restart passes to the new version.
  SelfReplaceInstaller(std::filesystem::path executable, std::vector<std::string> argv)
      : executable_(std::move(executable)), argv_(std::move(argv)) {}

  // The running executable's path, read from /proc/self/exe.
  static expected<std::filesystem::path, std::string> running_executable();

  std::string_view target() const override { return "linux-x86_64"; }
  expected<void, std::string> install(std::span<const std::uint8_t> package, const Verify& verify) override;
  expected<void, std::string> restart() override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> argv_;
};

}  // namespace quillmark
