#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "quillmark/build_settings.hpp"
#include "updater/install_request.hpp"

namespace quillmark {

// The system's Debian package database and the way to install into it with
// the desktop's authorisation prompt: `pkexec HELPER FILE`. polkit asks the
// user (through the desktop's agent) for the authority to run the package's
// root install helper, which takes the package on its input, checks it
// where the user cannot change it, and only then runs dpkg on its own copy.
struct DpkgSystem {
  // Where packages are installed. Another root than "/" is a scratch system
  // (tests): dpkg then installs under it, with its own database and log.
  std::filesystem::path root = "/";
  // What runs the install helper with the authority to install; tests put a
  // program in its place that runs it as it is.
  std::vector<std::string> privileged_runner = {"/usr/bin/pkexec"};
  // The package's root install helper, by the absolute path its polkit
  // action names.
  std::filesystem::path install_helper = build::kInstallHelperPath;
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
// (the runner or the install helper is missing), or nothing when it can.
// Checked before anything is downloaded.
expected<void, std::string> dpkg_can_install(const DpkgSystem& system, const std::string& package);

// Hands the package to the install helper through the privileged runner:
// the request's header, then the package read from `package_fd` to its end,
// on the helper's input (see install_request.hpp). The error is a page text:
// authorisation dismissed or refused, or the helper's own sentence saying
// why it did not install.
expected<void, std::string> install_through_helper(const DpkgSystem& system,
                                                   const InstallRequest& request, int package_fd);

// What the install helper asks of the system with its own authority: the
// version of `package` that is installed ("ii"), nothing when none is.
std::optional<std::string> dpkg_installed_version(const DpkgSystem& system,
                                                  const std::string& package);

// A control field of the .deb at `deb` ("Package", "Version").
std::optional<std::string> dpkg_deb_field(const DpkgSystem& system,
                                          const std::filesystem::path& deb,
                                          const std::string& field);

// Runs dpkg --install on `deb` with this process's authority, in a known
// environment; `extra` options go first (tests: --force-not-root). The
// error is a page text with dpkg's own account of what went wrong.
expected<void, std::string> dpkg_install(const DpkgSystem& system, const std::filesystem::path& deb,
                                         const std::vector<std::string>& extra = {});

}  // namespace quillmark
