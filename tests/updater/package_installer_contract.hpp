#pragma once

// What every PackageInstaller must do before it hands over to the new
// version, as one suite each backend's test file instantiates with its rig
// (INSTANTIATE_TEST_SUITE_P(Name, PackageInstallerContract,
// ::testing::Values(backend))). The rig owns an installation of an old
// build in a scratch place and a package of a new one, which each test
// downloads into the installer's own file as the updater does. restart()
// replaces the process and stays with each backend's own tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/backend_name.hpp"
#include "support/package_files.hpp"
#include "updater/package_installer.hpp"

namespace quillmark::testing {

class PackageInstallerRig {
 public:
  virtual ~PackageInstallerRig() = default;
  virtual PackageInstaller& installer() = 0;
  // The kind of package the installation takes.
  virtual PackageKind kind() const = 0;
  // The new package: its file name and bytes.
  virtual std::string file_name() const = 0;
  virtual std::string package() const = 0;
  // Its signature as the manifest carries it, for an installer that checks
  // the package again out of the user's reach.
  virtual std::string signature() const { return {}; }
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
  std::unique_ptr<PackageFile> stage() {
    return stage_package(rig->installer(), rig->kind(), rig->file_name(), rig->package());
  }

  std::unique_ptr<PackageInstallerRig> rig = GetParam().make();
};

TEST_P(PackageInstallerContract, TakesThePackageKindOfItsInstallation) {
  const auto kind = rig->installer().package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, rig->kind());
}

TEST_P(PackageInstallerContract, InstallsTheBytesItCheckedOnceAskedBeforeCommitting) {
  auto file = stage();
  std::string checked;
  int asked = 0;
  const auto installed = rig->installer().install(
      {rig->kind(), rig->file_name(), *file, rig->signature()},
      [&](const PackageFile& written) {
        checked = contents_of(written);
        return expected<void, std::string>();
      },
      [&] {
        ++asked;
        // Nothing is replaced before the last word.
        EXPECT_EQ(rig->installed_program(), rig->old_program());
        return expected<void, std::string>();
      });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, rig->package());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(rig->installed_program(), rig->new_program());
  file.reset();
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
       [&](const PackageFile&) {
         return refuse("The update's signature does not match the package.");
       },
       [] { return expected<void, std::string>(); },
       "The update's signature does not match the package."},
      {"a recording started during the download",
       [](const PackageFile&) { return expected<void, std::string>(); },
       [&] { return refuse("Finish the recording first, then update."); },
       "Finish the recording first, then update."},
  };
  for (const Case& c : cases) {
    auto file = stage();
    const auto installed = rig->installer().install(
        {rig->kind(), rig->file_name(), *file, rig->signature()}, c.verify, c.before_commit);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), c.error) << c.what;
    EXPECT_EQ(rig->installed_program(), rig->old_program()) << c.what;
    file.reset();  // as the updater lets go of a download it did not install
    EXPECT_TRUE(rig->leftovers().empty()) << c.what;
  }
}

}  // namespace quillmark::testing
