/*
 * Builds a folder tree with wide-open modes, runs make_private_tree on it and on a path that does
 * not exist yet, then compares the resulting mode bits.
 */
#include "platform/shell/webkitgtk/webview_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so if lstat fails the mode reads as 0 and matches none of the modes expected
  // below.
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// What WebKit left in the folders under a lax umask, and a folder not made
// yet, both closed to others; links are not followed.
TEST(WebViewFolders, AreClosedToOtherUsersWithEverythingInThem) {
  testing::TempDir dir;
  // With no umask, new folders start at 0777 and new files at 0666, so closed modes can't come
  // from the environment.
  const mode_t before = umask(0);
  const fs::path data = dir.path() / "data" / "webview";
  fs::create_directories(data / "localstorage" / "deeper");
  std::ofstream(data / "localstorage" / "origin.sqlite3") << "storage";
  std::ofstream(data / "localstorage" / "deeper" / "file") << "x";
  std::ofstream(data / "hsts-storage.sqlite") << "hsts";
  const fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "not ours to change";
  // 0644 differs from the 0600 that a chmod through the link would leave.
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  fs::create_symlink(outside, data / "link");
  fs::permissions(data / "hsts-storage.sqlite", fs::perms::all);

  const auto made = make_private_tree(data);
  const fs::path fresh = dir.path() / "cache" / "app" / "webview";
  const auto made_fresh = make_private_tree(fresh);
  // The umask is process-wide, so it is restored before an ASSERT can return early.
  umask(before);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(made_fresh.has_value()) << made_fresh.error();

  // The parent of the fresh folder did not exist either, and must be 0700 too.
  for (const fs::path& folder :
       {data, data / "localstorage", data / "localstorage" / "deeper", fresh, fresh.parent_path()})
    EXPECT_EQ(mode_of(folder), 0700U) << folder;
  for (const fs::path& file :
       {data / "localstorage" / "origin.sqlite3", data / "localstorage" / "deeper" / "file"})
    EXPECT_EQ(mode_of(file), 0600U) << file;
  EXPECT_EQ(mode_of(data / "hsts-storage.sqlite"), 0700U) << "owner's bits kept, others' gone";
  EXPECT_EQ(mode_of(outside), 0644U);
}

}  // namespace
}  // namespace quillmark
