#include "platform/paths/xdg/xdg_local_data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmark {
namespace {

TEST(XdgLocalDataDir, FollowsTheBaseDirectoryRules) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const std::string saved = saved_data ? saved_data : "";
  XdgLocalDataDir dir("io.example.app");

  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(dir.app_local_data_dir(), std::filesystem::path("/tmp/xdg-data/io.example.app"));
  setenv("XDG_DATA_HOME", "relative/ignored", 1);  // only absolute paths count
  const auto from_home = dir.app_local_data_dir();
  ASSERT_TRUE(from_home);
  EXPECT_EQ(from_home->filename(), "io.example.app");
  EXPECT_EQ(from_home->parent_path().filename(), "share");

  if (saved_data) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace quillmark
