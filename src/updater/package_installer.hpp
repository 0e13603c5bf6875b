#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// Installs a downloaded, verified update package and restarts into it. One
// backend per platform: the Linux one replaces the running executable, the
// Windows one runs the installer.
class PackageInstaller {
 public:
  // Checks the bytes as they were written to disk, before anything is made
  // executable.
  using Verify = std::function<expected<void, std::string>(std::span<const std::uint8_t>)>;

  virtual ~PackageInstaller() = default;

  // The key of this build's entry in the update manifest's `platforms`.
  virtual std::string_view target() const = 0;

  // Installs the package. On failure nothing has been replaced and nothing
  // of the attempt is left on disk. A backend whose installer takes over the
  // process (Windows) does not return on success.
  virtual expected<void, std::string> install(std::span<const std::uint8_t> package,
                                              const Verify& verify) = 0;

  // Starts the installed version in place of this process. Returns only on
  // failure.
  virtual expected<void, std::string> restart() = 0;
};

}  // namespace quillmark
