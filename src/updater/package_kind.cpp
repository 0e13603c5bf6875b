/*
 * Ties each kind of package to its manifest key, its release file name and the look of its
 * content, for the architecture this program is built for. release_file_name builds names and
 * release_version_of reverses it by calling it, so the naming rule stands in one place.
 * has_content_of picks one of the format checks above it, which look at signatures and a few
 * header fields and do not parse the whole package. The functions keep no state.
 */
#include "updater/package_kind.hpp"

#include <algorithm>
#include <array>

namespace quillmark {
namespace {

// This build's architecture as each packaging names it.
struct BuildArchitecture {
  std::string_view name;         // "x86_64": platform keys, file names
  std::string_view debian_name;  // "amd64": .deb file names
  std::uint16_t elf_machine;     // e_machine of its executables
};

#if defined(__x86_64__) || defined(_M_X64)
// Chosen at compile time, so a build names packages for its own architecture and accepts only ELF
// files for it. Any other architecture stops the build.
constexpr BuildArchitecture kArch{"x86_64", "amd64", 62};
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr BuildArchitecture kArch{"aarch64", "arm64", 183};
#else
#error "the updater knows no package names for this architecture"
#endif

// Little-endian: the bytes 3E 00 give 62. Neither this nor u32_at checks bounds, so callers test
// the size first.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened before the shift; as a plain int, a high byte of 0x80 or more shifted by
  // 24 would run into the sign bit.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8U) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16U) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24U);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  // The size test comes first and keeps the comparison inside `bytes`. The cast matters where char
  // is signed: '\xD0' would be negative there and never equal the byte 208.
  return bytes.size() >= at + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// A 64-bit little-endian executable or position-independent executable for
// this machine: what the kernel would actually run here.
bool is_elf_executable(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaderSize = 64;
  // A full 64-byte header is required, which also covers the reads up to byte 19 below. The
  // literal is split because the "E" would otherwise be read as another hex digit of "\x7f".
  if (bytes.size() < kHeaderSize || !starts_with(bytes, 0,
                                                 "\x7f"
                                                 "ELF"))
    return false;
  // 64-bit class, little-endian data, ELF version 1.
  const bool elf64_lsb = bytes[4] == 2 && bytes[5] == 1 && bytes[6] == 1;
  const std::uint16_t type = u16_at(bytes, 16);
  // Type 2 is a fixed-address executable, type 3 a position-independent one.
  return elf64_lsb && (type == 2 || type == 3) && u16_at(bytes, 18) == kArch.elf_machine;
}

// An ar archive whose first member is "debian-binary" holding a 2.x format
// number: how dpkg-deb writes every binary package.
bool is_debian_archive(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kMemberHeader = 8;
  // The archive starts with 8 bytes of magic, then a 60-byte member header, so the first member's
  // data begins at byte 68.
  constexpr std::size_t kMemberData = kMemberHeader + 60;
  if (!starts_with(bytes, 0, "!<arch>\n") || !starts_with(bytes, kMemberHeader, "debian-binary"))
    return false;
  // "debian-binary" has 13 characters, so byte 21 is the one after it. It must be padding or the
  // "/" that ends a name; otherwise a longer name with the same start would pass.
  const std::uint8_t after_name = bytes[kMemberHeader + 13];
  return (after_name == ' ' || after_name == '/') && starts_with(bytes, kMemberData, "2.");
}

// "MZ" and, where its header says, the PE signature.
bool is_pe_executable(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kNewHeaderOffsetAt = 0x3C;
  // At least 64 bytes are needed to read the offset, which also keeps the subtraction below from
  // wrapping.
  if (bytes.size() < kNewHeaderOffsetAt + 4 || !starts_with(bytes, 0, "MZ")) return false;
  const std::uint32_t pe_at = u32_at(bytes, kNewHeaderOffsetAt);
  // The offset comes from the file and can be any 32-bit value. With 200 bytes, 196 is the last
  // one accepted. The explicit length 4 keeps the two zero bytes, at which a plain C string would
  // end.
  return pe_at <= bytes.size() - 4 && starts_with(bytes, pe_at, std::string_view("PE\0\0", 4));
}

bool is_compound_file(std::span<const std::uint8_t> bytes) {
  return starts_with(bytes, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

}  // namespace

std::string platform_key(PackageKind kind) {
  const std::string arch(kArch.name);
  switch (kind) {
    case PackageKind::LinuxExecutable:
      return "linux-" + arch;
    case PackageKind::DebianPackage:
      return "linux-" + arch + "-deb";
    case PackageKind::WindowsNsis:
      return "windows-" + arch;
    case PackageKind::WindowsMsi:
      return "windows-" + arch + "-msi";
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return {};
}

std::string release_file_name(PackageKind kind, const ReleaseNames& names, const SemVer& version) {
  const std::string v = to_string(version);
  const std::string arch(kArch.name);
  switch (kind) {
    case PackageKind::LinuxExecutable:
      return names.package_name + "-" + v + "-linux-" + arch;
    case PackageKind::DebianPackage:
      // Debian names use underscores and Debian's own architecture name: an aarch64 build gives
      // "quillmark_0.7.0_arm64.deb".
      return names.package_name + "_" + v + "_" + std::string(kArch.debian_name) + ".deb";
    case PackageKind::WindowsNsis:
      return names.product_name + "-" + v + "-windows-" + arch + "-setup.exe";
    case PackageKind::WindowsMsi:
      return names.product_name + "-" + v + "-windows-" + arch + ".msi";
  }
  return {};
}

std::optional<SemVer> release_version_of(PackageKind kind, const ReleaseNames& names,
                                         std::string_view file_name) {
  // The name of a placeholder version shows where the version stands.
  const std::string pattern = release_file_name(kind, names, SemVer{});
  const std::size_t at = pattern.find("0.0.0");
  if (at == std::string::npos) return std::nullopt;
  // For "quillmark_0.0.0_amd64.deb", `before` is "quillmark_" and `after` is "_amd64.deb"; the 5
  // is the length of "0.0.0". Both are views into `pattern`, which must stay alive.
  const std::string_view before = std::string_view(pattern).substr(0, at);
  const std::string_view after = std::string_view(pattern).substr(at + 5);
  // The name must be longer than both parts together, so that they cannot overlap and at least one
  // character is left for the version. In "quillmark_0.7.0_amd64.deb", 25 - 10 - 10 leaves the 5
  // characters "0.7.0".
  if (file_name.size() <= before.size() + after.size() || !file_name.starts_with(before) ||
      !file_name.ends_with(after))
    return std::nullopt;
  auto version = parse_semver(
      file_name.substr(before.size(), file_name.size() - before.size() - after.size()));
  // Only the name release_file_name itself gives (no "v", nothing else).
  if (!version || release_file_name(kind, names, *version) != file_name) return std::nullopt;
  return version;
}

// The start of a file is enough if it reaches the fields tested; for a PE file that includes the
// signature its header points to. An unknown kind matches nothing.
bool has_content_of(PackageKind kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case PackageKind::LinuxExecutable:
      return is_elf_executable(bytes);
    case PackageKind::DebianPackage:
      return is_debian_archive(bytes);
    case PackageKind::WindowsNsis:
      return is_pe_executable(bytes);
    case PackageKind::WindowsMsi:
      return is_compound_file(bytes);
  }
  return false;
}

// The article is part of the text, so callers can put it straight into a sentence.
std::string content_description(PackageKind kind) {
  switch (kind) {
    case PackageKind::LinuxExecutable:
      return "an " + std::string(kArch.name) + " Linux executable";
    case PackageKind::DebianPackage:
      return "a Debian package";
    case PackageKind::WindowsNsis:
      return "a Windows installer program";
    case PackageKind::WindowsMsi:
      return "a Windows Installer (MSI) package";
  }
  return {};
}

}  // namespace quillmark
