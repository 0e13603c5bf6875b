#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/before_commit.hpp"
#include "updater/package_kind.hpp"

namespace quillmark {

// A downloaded package whose signature, name and content have been checked.
struct VerifiedPackage {
  PackageKind kind;
  std::string file_name;  // the name it was signed under, per release_file_name
  std::span<const std::uint8_t> bytes;
  // Its signature as the manifest carried it, for an installer that checks
  // the package again where the user cannot change it.
  std::string_view signature;
};

// Installs a downloaded, verified update package and restarts into it. One
// backend per platform: the Linux one knows whether the app is a
// self-contained copy or belongs to an installed .deb; the Windows one runs
// the installer.
class PackageInstaller {
 public:
  // Checks the bytes as they were written to disk, before anything is made
  // executable or handed on.
  using Verify = std::function<expected<void, std::string>(std::span<const std::uint8_t>)>;

  virtual ~PackageInstaller() = default;

  // The kind of package this installation takes, found from how it was
  // installed; or, for an installation that cannot update itself, why not
  // and what to do instead (a text starting with kInstallCannotUpdatePrefix).
  // Asked before anything is downloaded.
  virtual expected<PackageKind, std::string> package_kind() const = 0;

  // Installs the package. `before_commit` is asked right before anything is
  // replaced or started. On failure nothing has been replaced and nothing of
  // the attempt is left on disk. A backend whose installer takes over the
  // process (Windows) does not return on success.
  virtual expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                              const BeforeCommit& before_commit) = 0;

  // Starts the installed version in place of this process. Returns only on
  // failure.
  virtual expected<void, std::string> restart() = 0;
};

}  // namespace quillmark
