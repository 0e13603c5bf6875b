#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/before_commit.hpp"
#include "updater/package_kind.hpp"

namespace quillmark {

// A package on disk, written as it downloads into a place the installer
// chose, private to this user. Packages can be larger than memory allows, so
// they are never held whole; every check reads them back from here. Removed
// with what the installer made for it when destroyed, unless installed.
class PackageFile {
 public:
  virtual ~PackageFile() = default;

  // Appends the next downloaded bytes.
  virtual expected<void, std::string> append(std::span<const std::uint8_t> bytes) = 0;
  // Puts what was appended on the disk (sync; then, where the package waits
  // under a name of its own, rename from the temporary name and sync the
  // folder; a file that replaces another is renamed by the install). Nothing
  // is appended afterwards.
  virtual expected<void, std::string> commit() = 0;
  // Reads up to into.size() bytes from `offset`: how many, 0 at the end.
  virtual expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                     std::span<std::uint8_t> into) const = 0;
};

// A downloaded package whose signature, name and content have been checked,
// staged on disk.
struct VerifiedPackage {
  PackageKind kind;
  std::string file_name;  // the name it was signed under, per release_file_name
  PackageFile& file;      // committed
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
  // Checks the file as the disk holds it, before anything is made
  // executable or handed on.
  using Verify = std::function<expected<void, std::string>(const PackageFile&)>;

  virtual ~PackageInstaller() = default;

  // The kind of package this installation takes, found from how it was
  // installed; or, for an installation that cannot update itself, why not
  // and what to do instead (a text starting with kInstallCannotUpdatePrefix).
  // Asked before anything is downloaded.
  virtual expected<PackageKind, std::string> package_kind() const = 0;

  // A new, empty file for a package of `kind` signed as `file_name`, in the
  // place this installer takes it from.
  virtual expected<std::unique_ptr<PackageFile>, std::string> create_package_file(
      PackageKind kind, const std::string& file_name) = 0;

  // Installs the package. `before_commit` is asked right before anything is
  // replaced or started. On failure nothing has been replaced, and nothing
  // of the attempt is left on disk once the package file is gone. A backend
  // whose installer takes over the process (Windows) does not return on
  // success.
  virtual expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                              const BeforeCommit& before_commit) = 0;

  // Starts the installed version in place of this process. Returns only on
  // failure.
  virtual expected<void, std::string> restart() = 0;
};

}  // namespace quillmark
