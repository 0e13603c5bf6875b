#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/semver.hpp"

namespace quillmark {

// What an installation of the app takes as its update: each way of being
// installed has its own kind of package, its own entry in the manifest's
// `platforms`, and its own file name in a release. The rules live here, not
// in a platform backend, so that every platform binds a package to its
// version and platform the same way.
enum class PackageKind {
  LinuxExecutable,  // a self-contained copy: the new executable itself
  DebianPackage,    // installed from a .deb: the new .deb
  WindowsNsis,      // an NSIS installer (.exe)
  WindowsMsi,       // an MSI installer
};

// The names a release gives its packages: `package_name` ("quillmark")
// names the Linux ones, `product_name` ("Quillmark") the Windows ones.
struct ReleaseNames {
  std::string package_name;
  std::string product_name;
};

// The key of the kind's entry in the manifest's `platforms` for this build's
// architecture: "linux-x86_64", "linux-x86_64-deb", "windows-x86_64",
// "windows-x86_64-msi".
std::string platform_key(PackageKind kind);

// The file name a release gives the package of `version`, which is the name
// minisign writes into the signature's trusted comment when signing it:
// "quillmark-0.7.0-linux-x86_64", "quillmark_0.7.0_amd64.deb",
// "Quillmark-0.7.0-windows-x86_64-setup.exe", "Quillmark-0.7.0-windows-x86_64.msi".
std::string release_file_name(PackageKind kind, const ReleaseNames& names, const SemVer& version);

// The version whose release file name of the kind is `file_name`, or
// nothing when it is no such name (the inverse of release_file_name).
std::optional<SemVer> release_version_of(PackageKind kind, const ReleaseNames& names,
                                         std::string_view file_name);

// Whether `bytes` are a package of the kind, by their content: an ELF
// executable for this build's architecture, a Debian archive, a PE
// executable, an OLE compound file.
bool has_content_of(PackageKind kind, std::span<const std::uint8_t> bytes);

// What the kind's content is, for the refusal of a package that is not it:
// "an x86_64 Linux executable", "a Debian package", ...
std::string content_description(PackageKind kind);

}  // namespace quillmark
