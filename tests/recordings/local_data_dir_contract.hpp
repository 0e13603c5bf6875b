#pragma once

// What every LocalDataDir backend must do, as one suite each backend's test
// file instantiates with its rig (INSTANTIATE_TEST_SUITE_P(Name,
// LocalDataDirContract, ::testing::Values(backend))). The rig says which
// per-user data folder the platform names, pointing it somewhere of the
// test's choosing where the platform lets it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "recordings/local_data_dir.hpp"
#include "support/backend_name.hpp"

namespace quillmark::testing {

class LocalDataDirRig {
 public:
  virtual ~LocalDataDirRig() = default;
  virtual std::unique_ptr<LocalDataDir> make(const std::string& identifier) const = 0;
  // The per-user local data folder the platform now names.
  virtual std::filesystem::path user_data_root() const = 0;
};

struct LocalDataDirBackend {
  std::string name;
  std::function<std::unique_ptr<LocalDataDirRig>()> make;
};

inline std::string PrintToString(const LocalDataDirBackend& backend) {
  return backend.name;
}

class LocalDataDirContract : public ::testing::TestWithParam<LocalDataDirBackend> {
 protected:
  std::unique_ptr<LocalDataDirRig> rig = GetParam().make();
};

TEST_P(LocalDataDirContract, IsTheIdentifiersFolderInsideTheUsersLocalDataFolder) {
  for (const char* identifier : {"io.com.quillmark", "io.example.app"}) {
    const auto dir = rig->make(identifier)->app_local_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute()) << *dir;
    EXPECT_EQ(*dir, rig->user_data_root() / identifier);
  }
}

TEST_P(LocalDataDirContract, DoesNotDependOnTheWorkingDirectory) {
  const auto data_dir = rig->make("io.com.quillmark");
  const auto before = data_dir->app_local_data_dir();
  ASSERT_TRUE(before) << before.error();
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  const auto after = data_dir->app_local_data_dir();
  std::filesystem::current_path(saved);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *before);
}

}  // namespace quillmark::testing
