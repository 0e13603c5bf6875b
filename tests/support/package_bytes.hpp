#pragma once

// The smallest files each package-content check accepts (headers only, then
// `payload`), for tests that need a package of a kind without building one.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmark::testing {

inline void put_u16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFFU);
  bytes[at + 1] = static_cast<char>(value >> 8U);
}

// An ELF64 little-endian position-independent executable header for
// `machine` (62: x86_64, 183: aarch64).
inline std::string elf_executable(std::string_view payload = "", std::uint16_t machine = 62) {
  std::string bytes(64, '\0');
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  bytes[4] = 2;  // 64-bit
  bytes[5] = 1;  // little-endian
  bytes[6] = 1;  // version
  put_u16(bytes, 16, 3);
  put_u16(bytes, 18, machine);
  return bytes + std::string(payload);
}

// An ar archive opening with dpkg-deb's "debian-binary" member.
inline std::string debian_archive(std::string_view payload = "") {
  std::string header = "debian-binary   ";              // name, 16
  header += std::string("0           ").substr(0, 12);  // date, 12
  header += "0     0     100644  4         `\n";        // uid 6, gid 6, mode 8, size 10, end 2
  return "!<arch>\n" + header + "2.0\n" + std::string(payload);
}

// A DOS stub whose header points at a PE signature.
inline std::string pe_executable(std::string_view payload = "") {
  std::string bytes(0x40, '\0');
  bytes.replace(0, 2, "MZ");
  bytes[0x3C] = 0x40;
  return bytes + std::string("PE\0\0", 4) + std::string(payload);
}

inline std::string msi_package(std::string_view payload = "") {
  return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(payload);
}

}  // namespace quillmark::testing
