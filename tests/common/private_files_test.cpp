/*
 * Checks on the real file system that the private file functions give access to the owner alone,
 * refuse a link and pass on system errors. Each test that creates files does so in its own
 * temporary directory, and mode_of reads back the resulting permission bits.
 */
#include "common/private_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reports on a link itself, not on its target.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

// However much the umask lets through, only the owner gets anything.
TEST(PrivateFiles, FoldersAre0700AndFiles0600) {
  testing::TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test.
  const ::mode_t before = ::umask(0);
  const std::error_code made = create_private_directory(dir.path() / "folder");
  auto file = create_private_file(dir.path() / "folder" / "file");
  ::umask(before);
  EXPECT_FALSE(made);
  ASSERT_TRUE(file);
  EXPECT_EQ(mode_of(dir.path() / "folder"), 0700U);
  EXPECT_EQ(mode_of(dir.path() / "folder" / "file"), 0600U);
  EXPECT_EQ(create_private_directory(dir.path() / "folder"), std::errc::file_exists);
}

TEST(PrivateFiles, NarrowingTakesAwayAndNeverGives) {
  testing::TempDir dir;
  // 0500 staying 0500 shows that bits are masked off, not set to 0700.
  const std::pair<unsigned, unsigned> cases[] = {
      {0755, 0700}, {0700, 0700}, {0500, 0500}, {0644, 0600}};
  for (const auto& [mode, narrowed] : cases) {
    const fs::path path = dir.path() / std::to_string(mode);
    fs::create_directories(path);
    fs::permissions(path, fs::perms(mode));
    narrow_to_owner(path);
    EXPECT_EQ(mode_of(path), narrowed) << std::oct << mode;
  }
}

TEST(PrivateFiles, ALinkInTheFilesPlaceIsNotFollowed) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  std::ofstream(target) << "not to be emptied";
  fs::create_symlink(target, dir.path() / "mic.f32");
  EXPECT_FALSE(create_private_file(dir.path() / "mic.f32"));
  // The target still holds its 17 bytes, so it was neither truncated nor replaced.
  EXPECT_EQ(fs::file_size(target), 17U);
}

TEST(PrivateFiles, WritesReportTheSystemsReason) {
  // /dev/full opens normally and fails each write with ENOSPC.
  auto full = create_private_file("/dev/full");
  ASSERT_TRUE(full);
  const std::byte bytes[4]{};
  const auto written = write_some(*full, bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "No space left on device");
}

}  // namespace
}  // namespace quillmark
