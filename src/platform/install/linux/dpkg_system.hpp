#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

// The system's Debian package database and the way to install into it with
// the desktop's authorisation prompt: `pkexec dpkg -i FILE`. polkit asks the
// user (through the desktop's agent) for the authority to run dpkg as root.
struct DpkgSystem {
  // Where packages are installed. Another root than "/" is a scratch system
  // (tests): dpkg then installs under it, with its own database and log.
  std::filesystem::path root = "/";
  // What runs dpkg with the authority to install; tests put a program in its
  // place that runs dpkg as it is.
  std::vector<std::string> privileged_runner = {"/usr/bin/pkexec"};
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
};

// The package database of the system: <root>/var/lib/dpkg.
std::string dpkg_admin_dir(const DpkgSystem& system);

// Whether `executable` is a file of the installed package `package`.
bool dpkg_owns(const DpkgSystem& system, const std::string& package,
               const std::filesystem::path& executable);

// Why the package-managed installation cannot install through this system
// (the runner is missing), or nothing when it can. Checked before anything
// is downloaded.
expected<void, std::string> dpkg_can_install(const DpkgSystem& system, const std::string& package);

// Installs the .deb at `deb` through the privileged runner. The error is a
// page text: authorisation dismissed or refused, or dpkg's own account of
// what went wrong.
expected<void, std::string> dpkg_install(const DpkgSystem& system,
                                         const std::filesystem::path& deb);

}  // namespace quillmark
