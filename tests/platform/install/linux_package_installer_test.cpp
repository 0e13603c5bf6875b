#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/install/linux/linux_package_installer.hpp"
#include "platform/install/linux/run_process.hpp"
#include "platform/install/linux/staging.hpp"
#include "support/package_bytes.hpp"
#include "support/test_app.hpp"
#include "updater/package_installer_contract.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::PackageInstallerContract;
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

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

const PackageInstaller::Verify kAccept = [](std::span<const std::uint8_t>) {
  return expected<void, std::string>();
};
const BeforeCommit kGoOn = [] { return expected<void, std::string>(); };

std::string run(const std::vector<std::string>& argv) {
  const auto ran = run_process(argv);
  if (!ran) throw std::runtime_error(ran.error());
  if (ran->exit_status != 0) throw std::runtime_error(argv[0] + " failed: " + ran->output);
  return ran->output;
}

// dpkg unpacks into a scratch root as root; a test run by another user
// needs dpkg told not to mind.
std::vector<std::string> dpkg_as_tester() {
  std::vector<std::string> dpkg = {"/usr/bin/dpkg"};
  if (::geteuid() != 0) dpkg.push_back("--force-not-root");
  return dpkg;
}

// A scratch Debian system: an empty package database under `root`, and
// .deb files made by dpkg-deb.
class ScratchSystem {
 public:
  explicit ScratchSystem(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "var/lib/dpkg/info");
    fs::create_directories(root_ / "var/lib/dpkg/updates");
    fs::create_directories(root_ / "var/log");
    write(root_ / "var/lib/dpkg/status", "");
  }

  // quillmark_VERSION_amd64.deb holding /usr/bin/quillmark with `program`.
  fs::path make_deb(const fs::path& work, const std::string& version, std::string_view program,
                    const std::string& package = "quillmark",
                    const std::string& relations = "") const {
    const fs::path tree = work / ("tree-" + package + "-" + version);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/bin");
    write(tree / "DEBIAN/control",
          "Package: " + package + "\nVersion: " + version +
              "\nArchitecture: amd64\nMaintainer: Tests <tests@quillmark.test>\n"
              "Description: scratch package\n" +
              relations);
    const std::string file = package == "quillmark" ? "quillmark" : package;
    write(tree / "usr/bin" / file, program);
    fs::permissions(tree / "usr/bin" / file, fs::perms(0755));
    const fs::path deb = work / (package + "_" + version + "_amd64.deb");
    run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
    return deb;
  }

  void install(const fs::path& deb) const {
    auto argv = dpkg_as_tester();
    argv.insert(argv.end(),
                {"--root=" + root_.string(), "--log=" + (root_ / "var/log/dpkg.log").string(),
                 "--install", deb.string()});
    run(argv);
  }

  std::string installed_version(const std::string& package = "quillmark") const {
    const auto ran =
        run_process({"/usr/bin/dpkg-query", "--admindir=" + (root_ / "var/lib/dpkg").string(),
                     "--show", "--showformat=${db:Status-Abbrev}${Version}", package});
    return ran && ran->exit_status == 0 ? ran->output : std::string();
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The stand-in for pkexec: notes each call, then runs dpkg as it is (or
// answers `exit_status` without running it, as pkexec does when the prompt
// is dismissed or authority refused).
fs::path fake_runner(const fs::path& dir, const std::string& name, int exit_status = -1) {
  const fs::path script = dir / name;
  std::string text = "#!/bin/sh\necho \"$*\" >> '" + (dir / (name + ".log")).string() + "'\n";
  if (exit_status >= 0) {
    text += "exit " + std::to_string(exit_status) + "\n";
  } else {
    text += "dpkg=$1\nshift\n";
    text +=
        ::geteuid() != 0 ? "exec \"$dpkg\" --force-not-root \"$@\"\n" : "exec \"$dpkg\" \"$@\"\n";
  }
  write(script, text);
  fs::permissions(script, fs::perms(0755));
  return script;
}

// The PackageInstaller suite against both kinds of installation this
// backend knows: a self-contained executable, and one an installed Debian
// package owns (a scratch dpkg system, with a stand-in for pkexec).
class SelfContainedRig final : public testing::PackageInstallerRig {
 public:
  SelfContainedRig() { write(exe_, old_program()); }
  PackageInstaller& installer() override { return installer_; }
  PackageKind kind() const override { return PackageKind::LinuxExecutable; }
  VerifiedPackage update() const override {
    return {PackageKind::LinuxExecutable, "quillmark-0.7.0-linux-x86_64", bytes_of(package_)};
  }
  std::string installed_program() const override { return contents(exe_); }
  std::string old_program() const override { return "old build"; }
  std::string new_program() const override { return package_; }
  std::vector<std::string> leftovers() const override {
    auto names = names_in(dir_.path());
    std::erase(names, "quillmark");
    return names;
  }

 private:
  TempDir dir_;
  fs::path exe_ = dir_.path() / "quillmark";
  std::string package_ = testing::elf_executable("new build");
  LinuxPackageInstaller installer_{
      LinuxInstallation{exe_, {exe_.string()}, "quillmark", dir_.path() / "cache"}};
};

class PackageManagedRig final : public testing::PackageInstallerRig {
 public:
  PackageManagedRig() { system_.install(system_.make_deb(dir_.path(), "0.6.2", old_program())); }
  PackageInstaller& installer() override { return installer_; }
  PackageKind kind() const override { return PackageKind::DebianPackage; }
  VerifiedPackage update() const override {
    return {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", bytes_of(deb_)};
  }
  std::string installed_program() const override { return contents(exe_); }
  std::string old_program() const override { return "old build"; }
  std::string new_program() const override { return "new build"; }
  std::vector<std::string> leftovers() const override {
    return fs::exists(staging_) ? names_in(staging_) : std::vector<std::string>{};
  }

 private:
  TempDir dir_;
  ScratchSystem system_{dir_.path() / "root"};
  fs::path exe_ = system_.root() / "usr/bin/quillmark";
  fs::path staging_ = dir_.path() / "cache" / "updates";
  std::string deb_ = contents(system_.make_deb(dir_.path(), "0.7.0", "new build"));
  LinuxPackageInstaller installer_{
      LinuxInstallation{exe_, {exe_.string()}, "quillmark", staging_},
      DpkgSystem{system_.root(), {fake_runner(dir_.path(), "pkexec").string()}}};
};

INSTANTIATE_TEST_SUITE_P(
    Linux, PackageInstallerContract,
    ::testing::Values(
        testing::PackageInstallerBackend{"SelfContained",
                                         [] { return std::make_unique<SelfContainedRig>(); }},
        testing::PackageInstallerBackend{"PackageManaged",
                                         [] { return std::make_unique<PackageManagedRig>(); }}),
    testing::BackendName());

class SelfContained : public ::testing::Test {
 protected:
  void SetUp() override {
    write(exe, "old build");
    fs::permissions(exe, fs::perms(06750));  // set-user-ID and set-group-ID too
  }

  LinuxPackageInstaller installer_for(const fs::path& executable) const {
    return LinuxPackageInstaller(
        LinuxInstallation{executable, {executable.string()}, "quillmark", staging});
  }

  TempDir dir;
  fs::path exe = dir.path() / "quillmark";
  fs::path staging = dir.path() / "cache";
  const std::string package = testing::elf_executable(std::string("new build\0\xff", 11));
};

TEST_F(SelfContained, IsAnExecutableInAFolderTheUserCanWrite) {
  const auto kind = installer_for(exe).package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, PackageKind::LinuxExecutable);
}

TEST_F(SelfContained, ReplacesTheExecutableWithoutSetIdBitsAfterCheckingTheWrittenFile) {
  std::string checked;
  mode_t mode_while_checking = 0;
  auto installer = installer_for(exe);
  const auto installed = installer.install(
      {PackageKind::LinuxExecutable, "quillmark-0.7.0-linux-x86_64", bytes_of(package)},
      [&](std::span<const std::uint8_t> written) {
        checked.assign(written.begin(), written.end());
        // The file being checked must not be executable yet.
        for (const auto& name : names_in(dir.path())) {
          if (name.starts_with(".quillmark-update-"))
            mode_while_checking = mode_of(dir.path() / name);
        }
        return expected<void, std::string>();
      },
      kGoOn);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, package);
  EXPECT_EQ(mode_while_checking, 0600U);
  EXPECT_EQ(contents(exe), package);
  EXPECT_EQ(mode_of(exe), 0750U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

TEST_F(SelfContained, EveryRefusalOrFailureLeavesTheOldExecutableAndNoStagedFile) {
  auto installer = installer_for(exe);
  const VerifiedPackage update{PackageKind::LinuxExecutable, "quillmark-0.7.0-linux-x86_64",
                               bytes_of(package)};
  const auto refused = installer.install(
      update,
      [](std::span<const std::uint8_t>) {
        return expected<void, std::string>(
            unexpected(std::string("The update's signature does not match the package.")));
      },
      kGoOn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update's signature does not match the package.");

  // A recording started during the download: checked right before the rename.
  bool asked = false;
  const auto recording = installer.install(update, kAccept, [&] {
    asked = true;
    return expected<void, std::string>(
        unexpected(std::string("Finish the recording first, then update.")));
  });
  ASSERT_FALSE(recording);
  EXPECT_TRUE(asked);
  EXPECT_EQ(recording.error(), "Finish the recording first, then update.");
  EXPECT_EQ(contents(exe), "old build");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});

  auto nowhere = installer_for(dir.path() / "missing" / "quillmark");
  const auto failed = nowhere.install(update, kAccept, kGoOn);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not install the update: ")) << failed.error();
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

TEST_F(SelfContained, AStartRemovesWhatACrashLeftButNotWhatAnotherCopyIsWriting) {
  // Left by an install that never finished: nobody holds it.
  write(dir.path() / ".quillmark-update-Ab12Cd", "half a download");
  fs::create_directories(staging);
  fs::create_directories(staging / ".quillmark-update-Ef34Gh");
  write(staging / ".quillmark-update-Ef34Gh" / "quillmark_0.7.0_amd64.deb", "half a package");
  // Being written right now by another copy of the app.
  auto live = StagedFile::create(dir.path(), ".quillmark-update-");
  ASSERT_TRUE(live);
  auto live_folder = StagedFolder::create(staging, ".quillmark-update-");
  ASSERT_TRUE(live_folder);
  // Not the app's: other names stay.
  write(dir.path() / "notes.txt", "mine");

  installer_for(exe).remove_stale_files();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live->path().filename().string(),
                                                            "cache", "notes.txt", "quillmark"}));
  EXPECT_EQ(names_in(staging), std::vector<std::string>{live_folder->path().filename().string()});
}

TEST_F(SelfContained, AFolderTheUserCannotChangeAndNoPackageOwnsCannotUpdate) {
  // Run as another user where the test runs as root, who may write anywhere.
  const fs::path locked = dir.path() / "opt";
  fs::create_directories(locked);
  write(locked / "quillmark", "installed by someone else");
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0555));
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto kind = installer_for(locked / "quillmark").package_kind();
    const std::string answer = kind ? std::string("updatable") : kind.error();
    const bool sent =
        ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      answer,
      "This installation cannot update itself: its folder " + locked.string() +
          " cannot be changed by this user, and no installed package owns " +
          (locked / "quillmark").string() +
          ". Install the new version the way this copy was installed, or move the application "
          "into a folder of your own.");
}

class PackageManaged : public ::testing::Test {
 protected:
  void SetUp() override {
    system.install(system.make_deb(dir.path(), "0.6.2", "old build"));
    ASSERT_EQ(system.installed_version(), "ii 0.6.2");
  }

  LinuxPackageInstaller installer_with(const fs::path& runner,
                                       const std::string& package = "quillmark") const {
    return LinuxPackageInstaller(LinuxInstallation{exe, {exe.string()}, package, staging},
                                 DpkgSystem{system.root(), {runner.string()}});
  }

  std::string runner_log(const std::string& name) const {
    return contents(dir.path() / (name + ".log"));
  }

  TempDir dir;
  ScratchSystem system{dir.path() / "root"};
  fs::path exe = system.root() / "usr/bin/quillmark";
  fs::path staging = dir.path() / "cache" / "updates";
};

TEST_F(PackageManaged, IsAnExecutableThatAnInstalledDebianPackageOwns) {
  const auto kind = installer_with(fake_runner(dir.path(), "pkexec")).package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, PackageKind::DebianPackage) << "even where the folder is writable";

  // Another package's name: the executable is then just a file in a folder.
  const auto unowned =
      installer_with(fake_runner(dir.path(), "pkexec"), "othername").package_kind();
  ASSERT_TRUE(unowned);
  EXPECT_EQ(*unowned, PackageKind::LinuxExecutable);

  const auto no_runner = installer_with("/nonexistent/pkexec").package_kind();
  ASSERT_FALSE(no_runner);
  EXPECT_EQ(
      no_runner.error(),
      "This installation cannot update itself: it belongs to the system package quillmark, and "
      "/nonexistent/pkexec, which asks for the authority to install packages, is not installed. "
      "Install the "
      "package pkexec, or install the new version with the system's package manager.");
}

TEST_F(PackageManaged, HandsTheCheckedPackageToDpkgThroughThePrivilegedRunner) {
  const fs::path runner = fake_runner(dir.path(), "pkexec");
  const std::string deb = contents(system.make_deb(dir.path(), "0.7.0", "new build"));
  auto installer = installer_with(runner);
  std::string checked;
  const auto installed = installer.install(
      {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", bytes_of(deb)},
      [&](std::span<const std::uint8_t> written) {
        checked.assign(written.begin(), written.end());
        return expected<void, std::string>();
      },
      kGoOn);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, deb);
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
  EXPECT_EQ(contents(exe), "new build");
  // What polkit would have shown: dpkg installing the package under its
  // release name, from a folder of the user's own, which is gone afterwards.
  const std::string log = runner_log("pkexec");
  const std::string prefix = "/usr/bin/dpkg --root=" + system.root().string() +
                             " --log=" + (system.root() / "var/log/dpkg.log").string() +
                             " --install " + staging.string() + "/";
  EXPECT_TRUE(log.starts_with(prefix)) << log;
  EXPECT_TRUE(log.ends_with("/quillmark_0.7.0_amd64.deb\n")) << log;
  EXPECT_TRUE(names_in(staging).empty());
}

TEST_F(PackageManaged, NothingIsInstalledWhenRefusedDismissedOrFailed) {
  const std::string deb = contents(system.make_deb(dir.path(), "0.7.0", "new build"));
  const VerifiedPackage update{PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb",
                               bytes_of(deb)};
  const auto refuse = [](const char* text) {
    return [text] { return expected<void, std::string>(unexpected(std::string(text))); };
  };
  struct Case {
    const char* what;
    fs::path runner;
    BeforeCommit before_commit;
    std::span<const std::uint8_t> bytes;
    std::string error;
  };
  const std::string broken = "!<arch>\ndebian-binary   broken";
  const Case cases[] = {
      {"a recording started during the download", fake_runner(dir.path(), "unused"),
       refuse("Finish the recording first, then update."), update.bytes,
       "Finish the recording first, then update."},
      {"the prompt dismissed", fake_runner(dir.path(), "dismissed", 126), kGoOn, update.bytes,
       "The update was not installed: the request for authorisation was dismissed."},
      {"no authority given", fake_runner(dir.path(), "refused", 127), kGoOn, update.bytes,
       "The update was not installed: the system did not authorise the installation."},
      {"dpkg refuses the archive", fake_runner(dir.path(), "pkexec"), kGoOn, bytes_of(broken),
       "The system's package installer did not install the update: "},
  };
  for (const Case& c : cases) {
    auto installer = installer_with(c.runner);
    const auto installed =
        installer.install({update.kind, update.file_name, c.bytes}, kAccept, c.before_commit);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(c.error)) << c.what << ": " << installed.error();
    EXPECT_EQ(system.installed_version(), "ii 0.6.2") << c.what;
    EXPECT_EQ(contents(exe), "old build") << c.what;
    EXPECT_TRUE(names_in(staging).empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "unused.log"))
      << "asked for authority although a recording runs";
  // dpkg's own account of what went wrong follows the fixed text.
  auto installer = installer_with(fake_runner(dir.path(), "pkexec"));
  const auto failed =
      installer.install({update.kind, update.file_name, bytes_of(broken)}, kAccept, kGoOn);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("dpkg"), std::string::npos) << failed.error();
}

TEST_F(PackageManaged, AnUpdateWhoseDependenciesAreMissingIsRefusedBeforeThePrompt) {
  // dpkg fetches nothing: an unmet dependency would leave the new version
  // unpacked but unconfigured.
  system.install(
      system.make_deb(dir.path(), "1.5", "helper", "helper", "Provides: virtual-thing\n"));
  const fs::path runner = fake_runner(dir.path(), "pkexec");
  auto installer = installer_with(runner);

  const std::string unmet =
      contents(system.make_deb(dir.path(), "0.7.0", "new build", "quillmark",
                               "Depends: helper (>= 2.0), libnotthere1 | libnotthere2, "
                               "virtual-thing (>= 1), helper (>= 1.0)\n"));
  const auto refused = installer.install(
      {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", bytes_of(unmet)}, kAccept, kGoOn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The update needs packages this system does not have: helper (>= 2.0), libnotthere1 | "
            "libnotthere2, "
            "virtual-thing (>= 1). Install the new version with the system's package manager, "
            "which fetches them.");
  EXPECT_FALSE(fs::exists(dir.path() / "pkexec.log"));
  EXPECT_EQ(system.installed_version(), "ii 0.6.2");

  const std::string met =
      contents(system.make_deb(dir.path(), "0.7.0", "new build", "quillmark",
                               "Pre-Depends: helper\nDepends: helper (>= 1.0), virtual-thing, "
                               "libnotthere1 | helper (<< 2)\n"));
  const auto installed = installer.install(
      {PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", bytes_of(met)}, kAccept, kGoOn);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
}

}  // namespace
}  // namespace quillmark
