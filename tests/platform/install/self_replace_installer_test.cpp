/*
 * Runs SelfReplaceInstaller on a real file in a temporary directory and checks what is left on
 * disk afterwards. Each test starts from a fresh fixture whose old executable has known contents
 * and a known mode. install takes the new bytes and a callback that is handed the written bytes
 * and can refuse them. The tests use that callback both to look at the directory in the middle of
 * an install and to force a refusal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/install/linux/self_replace_installer.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class SelfReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(exe, std::ios::binary) << "old build";
    // 0700 + 0040 + 0010 gives mode 0750, which the first test expects to find again on the
    // replaced file.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Members are initialised in this order: exe needs dir, and installer needs exe.
  TempDir dir;
  fs::path exe = dir.path() / "quillmark";
  SelfReplaceInstaller installer{exe, {exe.string()}};
};

TEST_F(SelfReplace, ReplacesTheExecutableKeepingItsModeAfterCheckingTheWrittenFile) {
  // The explicit length, 9 + 1 + 1 = 11, keeps the zero byte and the 0xff after it; without it the
  // string would end at the zero.
  const std::string package = std::string("new build\0\xff", 11);
  std::string checked;
  // Stays 0 if the callback finds no temporary file, which then fails the 0600 comparison below.
  mode_t mode_while_checking = 0;
  const auto installed = installer.install(bytes_of(package), [&](std::span<const std::uint8_t> written) {
    checked.assign(written.begin(), written.end());
    // The file being checked must not be executable yet.
    for (const auto& name : names_in(dir.path())) {
      if (name.starts_with(".quillmark-update-")) {
        struct stat st {};
        ::stat((dir.path() / name).c_str(), &st);
        mode_while_checking = st.st_mode & 07777;
      }
    }
    return expected<void, std::string>();
  });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, package);
  EXPECT_EQ(mode_while_checking, 0600U);
  EXPECT_EQ(contents(exe), package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

TEST_F(SelfReplace, EveryFailureLeavesTheOldExecutableAndNoTemporaryFile) {
  const auto refused = installer.install(bytes_of("tampered"), [](std::span<const std::uint8_t>) {
    return expected<void, std::string>(unexpected(std::string("The update's signature does not match the package.")));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update's signature does not match the package.");
  EXPECT_EQ(contents(exe), "old build");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});

  // The parent directory does not exist, so this failure comes from the file system; the callback
  // would accept anything.
  SelfReplaceInstaller nowhere(dir.path() / "missing" / "quillmark", {});
  const auto failed = nowhere.install(bytes_of("new"), [](std::span<const std::uint8_t>) {
    return expected<void, std::string>();
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not install the update: ")) << failed.error();
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

}  // namespace
}  // namespace quillmark
