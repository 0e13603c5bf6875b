/*
 * Runs the shared LocalDataDir contract suite against XdgLocalDataDir, then checks its fallbacks
 * when XDG_DATA_HOME is relative or unset. Both parts steer it through process-wide environment
 * variables, which ScopedEnv sets and puts back.
 */
#include "platform/paths/xdg/xdg_local_data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "recordings/local_data_dir_contract.hpp"

namespace quillmark {
namespace {

using testing::LocalDataDirContract;

// Sets an environment variable for as long as it lives.
class ScopedEnv {
 public:
  // Copies the old value before changing it, since setenv may invalidate what getenv returned. A
  // null value means unset. The name is kept as a pointer, so its text must outlive this object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class XdgRig final : public testing::LocalDataDirRig {
 public:
  std::unique_ptr<LocalDataDir> make(const std::string& identifier) const override {
    return std::make_unique<XdgLocalDataDir>(identifier);
  }
  std::filesystem::path user_data_root() const override { return "/tmp/xdg-data"; }

 private:
  // Must name the same folder as user_data_root, and holds for as long as the rig lives.
  ScopedEnv data_home_{"XDG_DATA_HOME", "/tmp/xdg-data"};
};

INSTANTIATE_TEST_SUITE_P(Xdg, LocalDataDirContract,
                         ::testing::Values(testing::LocalDataDirBackend{
                             "Xdg", [] { return std::make_unique<XdgRig>(); }}),
                         testing::BackendName());

TEST(XdgLocalDataDir, FollowsTheBaseDirectoryRules) {
  // Built before the variables change, so the expectations below hold only if the environment is
  // read at each call.
  const XdgLocalDataDir dir("io.example.app");
  {
    // Only absolute paths count: then the home folder's .local/share.
    const ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    const ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(dir.app_local_data_dir(),
              std::filesystem::path("/home/someone/.local/share/io.example.app"));
  }
  {
    // Without either, the password database's home folder.
    const ScopedEnv unset_data("XDG_DATA_HOME", nullptr);
    const ScopedEnv unset_home("HOME", nullptr);
    const auto from_passwd = dir.app_local_data_dir();
    ASSERT_TRUE(from_passwd);
    // The home folder differs by machine, so only the end of the path is compared.
    EXPECT_EQ(from_passwd->filename(), "io.example.app");
    EXPECT_EQ(from_passwd->parent_path().filename(), "share");
  }
}

}  // namespace
}  // namespace quillmark
