/*
 * Pins how the package kinds in kKinds are told apart: by platform key, by release file name and
 * by content. One test writes file names from a version and the next reads versions back out of
 * names, so the two directions have to stay in step. The content tests then run one sample per
 * kind against every kind, and feed each check bytes it has to refuse.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/package_bytes.hpp"
#include "updater/package_kind.hpp"

namespace quillmark {
namespace {

// The span borrows the text's memory, so the string must outlive it. The callers below pass
// strings held in named arrays, not temporaries.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string rather than an error, which would show up below as an ELF sample that no longer matches
// its kind.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The order matters: the content test pairs kKinds[i] with samples[i], so a kind added or moved
// here needs its sample at the same index.
constexpr PackageKind kKinds[] = {PackageKind::LinuxExecutable, PackageKind::DebianPackage,
                                  PackageKind::WindowsNsis, PackageKind::WindowsMsi};

TEST(PackageKind, EachKindHasItsPlatformKeyAndReleaseFileName) {
  const ReleaseNames names{"quillmark", "Quillmark"};
  const SemVer version{0, 7, 0, {"beta", "1"}, ""};
  struct Row {
    PackageKind kind;
    const char* key;
    const char* file;
  };
  // The pre-release parts are joined with a dot, so {"beta", "1"} becomes "beta.1". The Linux and
  // Debian names use the first of the two release names, the Windows ones the second.
  const Row rows[] = {
      {PackageKind::LinuxExecutable, "linux-x86_64", "quillmark-0.7.0-beta.1-linux-x86_64"},
      {PackageKind::DebianPackage, "linux-x86_64-deb", "quillmark_0.7.0-beta.1_amd64.deb"},
      {PackageKind::WindowsNsis, "windows-x86_64",
       "Quillmark-0.7.0-beta.1-windows-x86_64-setup.exe"},
      {PackageKind::WindowsMsi, "windows-x86_64-msi", "Quillmark-0.7.0-beta.1-windows-x86_64.msi"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform_key(row.kind), row.key);
    EXPECT_EQ(release_file_name(row.kind, names, version), row.file);
  }
}

TEST(PackageKind, AReleaseFileNameGivesBackItsVersionAndNothingElseDoes) {
  const ReleaseNames names{"quillmark", "Quillmark"};
  struct Row {
    PackageKind kind;
    const char* name;
    const char* version;  // nullptr: not a release name of the kind
  };
  // The whole name has to match. Taking "quillmark_" and "_amd64.deb" off the second row leaves
  // "1.2.3-rc.1+b7", while a "../" in front or a ".sig" behind spoils the match. The "v" that
  // parse_semver accepts is refused here, because release names are written without it.
  const Row rows[] = {
      {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", "0.7.0"},
      {PackageKind::DebianPackage, "quillmark_1.2.3-rc.1+b7_amd64.deb", "1.2.3-rc.1+b7"},
      {PackageKind::LinuxExecutable, "quillmark-0.7.0-linux-x86_64", "0.7.0"},
      {PackageKind::WindowsMsi, "Quillmark-0.7.0-windows-x86_64.msi", "0.7.0"},
      {PackageKind::DebianPackage, "quillmark_0.7.0_arm64.deb", nullptr},
      {PackageKind::DebianPackage, "other_0.7.0_amd64.deb", nullptr},
      {PackageKind::DebianPackage, "quillmark_v0.7.0_amd64.deb", nullptr},
      {PackageKind::DebianPackage, "quillmark_07.0_amd64.deb", nullptr},
      {PackageKind::DebianPackage, "quillmark__amd64.deb", nullptr},
      {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb.sig", nullptr},
      {PackageKind::DebianPackage, "quillmark-0.7.0-linux-x86_64", nullptr},
      {PackageKind::DebianPackage, "../quillmark_0.7.0_amd64.deb", nullptr},
  };
  for (const Row& row : rows) {
    const auto version = release_version_of(row.kind, names, row.name);
    if (row.version == nullptr) {
      EXPECT_FALSE(version) << row.name;
    } else {
      ASSERT_TRUE(version) << row.name;
      EXPECT_EQ(to_string(*version), row.version) << row.name;
    }
  }
}

TEST(PackageKind, ContentIsToldApartByWhatTheBytesAre) {
  // This test's own executable is a real sample; the others are the headers
  // each format starts with (the end-to-end update test feeds a .deb that
  // dpkg-deb wrote).
  const std::string elf = read_file("/proc/self/exe");
  const std::string samples[] = {elf, testing::debian_archive("control.tar.xz"),
                                 testing::pe_executable("NSIS"), testing::msi_package("tables")};
  // All 16 pairs are tried and only the diagonal may match, so a check that is too loose fails
  // here as surely as one that is too strict.
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    for (std::size_t j = 0; j < std::size(samples); ++j) {
      EXPECT_EQ(has_content_of(kKinds[i], bytes_of(samples[j])), i == j)
          << content_description(kKinds[i]) << " / sample " << j;
    }
  }
}

TEST(PackageKind, NearMissesAreRefused) {
  struct Case {
    const char* what;
    PackageKind kind;
    std::string bytes;
  };
  std::string shared_object = testing::elf_executable();
  shared_object[16] = 1;  // relocatable object, not something to run
  std::string big_endian = testing::elf_executable();
  // Byte 5 of an ELF header gives the byte order, where 2 means big-endian.
  big_endian[5] = 2;
  std::string pe_offset_outside = testing::pe_executable();
  // The field at 0x3C holds the offset of the PE header. It comes from the file itself, so it has
  // to be compared with the file's size before it is followed.
  pe_offset_outside[0x3C] = 0x7F;
  // The numbers come from the formats: a 64-bit ELF header takes 64 bytes, so 40 cut it short, and
  // machine 183 is aarch64. In an ar archive the 8-byte magic and a 60-byte member header put the
  // first member's data at 68, where a Debian archive keeps its format version.
  const Case cases[] = {
      {"empty", PackageKind::LinuxExecutable, ""},
      {"an ELF header cut short", PackageKind::LinuxExecutable,
       testing::elf_executable().substr(0, 40)},
      {"an ELF object file", PackageKind::LinuxExecutable, shared_object},
      {"a big-endian ELF", PackageKind::LinuxExecutable, big_endian},
      {"an aarch64 executable", PackageKind::LinuxExecutable, testing::elf_executable("", 183)},
      {"a shell script", PackageKind::LinuxExecutable, "#!/bin/sh\nexec true\n"},
      {"an ar archive of something else", PackageKind::DebianPackage,
       "!<arch>\nlibfoo.o/       0 0 0 644 4 `\n"},
      {"a Debian archive of an unknown format", PackageKind::DebianPackage,
       testing::debian_archive().replace(68, 2, "3.")},
      {"MZ alone", PackageKind::WindowsNsis, "MZ"},
      {"a PE offset beyond the file", PackageKind::WindowsNsis, pe_offset_outside},
  };
  for (const Case& c : cases) EXPECT_FALSE(has_content_of(c.kind, bytes_of(c.bytes))) << c.what;
}

}  // namespace
}  // namespace quillmark
