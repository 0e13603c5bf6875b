#pragma once

// The root install helper's work: it runs as root (started through pkexec
// by the app, see dpkg_system.hpp), takes one .deb update on its input
// (framed as install_request.hpp says), and installs it only once the copy
// it made in a folder of its own has passed every check the updater makes:
// the minisign signature with the key built into the helper, the signed
// file name (this package, this platform), the signing time, the version
// rule against the installed package, and the archive's own control fields.
// Nothing it reads after the checks can be changed by the user who asked.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/install/linux/dpkg_system.hpp"
#include "updater/package_kind.hpp"

namespace quillmark {

// What the helper is built with; nothing of it comes from its caller.
struct RootInstallSetup {
  std::string public_key;  // the base64 minisign key file the app's updater trusts
  ReleaseNames names;
  std::optional<std::int64_t> release_time;  // of this build, as the app's
  DpkgSystem system;                         // where dpkg installs
  // Where the private copies are made: a folder only the helper's user can
  // enter, created when missing.
  std::filesystem::path private_parent;
  std::vector<std::string> dpkg_options;  // first on dpkg's command line
};

struct RootInstallAnswer {
  int exit_status = 0;  // 0 installed, 1 not; never pkexec's own 126 and 127
  std::string sentence;
};

// Installs the package read from `input`, which the caller named `named` on
// the command line (what the authorisation prompt showed).
RootInstallAnswer run_root_install(const RootInstallSetup& setup, int input,
                                   std::string_view named);

}  // namespace quillmark
