#pragma once

// What every PackageInstaller must do before it hands over to the new
// version, as one suite each backend's test file instantiates with its rig
// (INSTANTIATE_TEST_SUITE_P(Name, PackageInstallerContract,
// ::testing::Values(backend))). The rig owns an installation of an old
// build in a scratch place and a verified package of a new one. restart()
// replaces the process and stays with each backend's own tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/backend_name.hpp"
#include "updater/package_installer.hpp"

namespace quillmark::testing {

class PackageInstallerRig {
 public:
  virtual ~PackageInstallerRig() = default;
  virtual PackageInstaller& installer() = 0;
  // The kind of package the installation takes.
  virtual PackageKind kind() const = 0;
  virtual VerifiedPackage update() const = 0;
  // The installed program's bytes, and what they are before and after.
  virtual std::string installed_program() const = 0;
  virtual std::string old_program() const = 0;
  virtual std::string new_program() const = 0;
  // Files an install attempt made and left behind.
  virtual std::vector<std::string> leftovers() const = 0;
};

struct PackageInstallerBackend {
  std::string name;
  std::function<std::unique_ptr<PackageInstallerRig>()> make;
};

inline std::string PrintToString(const PackageInstallerBackend& backend) {
  return backend.name;
}

class PackageInstallerContract : public ::testing::TestWithParam<PackageInstallerBackend> {
 protected:
  std::unique_ptr<PackageInstallerRig> rig = GetParam().make();
};

TEST_P(PackageInstallerContract, TakesThePackageKindOfItsInstallation) {
  const auto kind = rig->installer().package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, rig->kind());
}

TEST_P(PackageInstallerContract, InstallsTheBytesItCheckedOnceAskedBeforeCommitting) {
  const VerifiedPackage update = rig->update();
  std::string checked;
  int asked = 0;
  const auto installed = rig->installer().install(
      update,
      [&](std::span<const std::uint8_t> written) {
        checked.assign(written.begin(), written.end());
        return expected<void, std::string>();
      },
      [&] {
        ++asked;
        // Nothing is replaced before the last word.
        EXPECT_EQ(rig->installed_program(), rig->old_program());
        return expected<void, std::string>();
      });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, std::string(update.bytes.begin(), update.bytes.end()));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rig->installed_program(), rig->new_program());
  EXPECT_TRUE(rig->leftovers().empty());
}

TEST_P(PackageInstallerContract, ARefusalLeavesTheOldProgramAndNothingOfTheAttempt) {
  const auto refuse = [](const char* text) {
    return expected<void, std::string>(unexpected(std::string(text)));
  };
  struct Case {
    const char* what;
    PackageInstaller::Verify verify;
    BeforeCommit before_commit;
    const char* error;
  };
  const Case cases[] = {
      {"the written bytes do not check",
       [&](std::span<const std::uint8_t>) {
         return refuse("The update's signature does not match the package.");
       },
       [] { return expected<void, std::string>(); },
       "The update's signature does not match the package."},
      {"a recording started during the download",
       [](std::span<const std::uint8_t>) { return expected<void, std::string>(); },
       [&] { return refuse("Finish the recording first, then update."); },
       "Finish the recording first, then update."},
  };
  for (const Case& c : cases) {
    const auto installed = rig->installer().install(rig->update(), c.verify, c.before_commit);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_EQ(rig->installed_program(), rig->old_program()) << c.what;
    EXPECT_TRUE(rig->leftovers().empty()) << c.what;
  }
}

}  // namespace quillmark::testing
