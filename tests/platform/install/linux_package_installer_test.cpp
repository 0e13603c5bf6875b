/*
 * Runs the Linux package installer against two kinds of installation: a lone executable in a
 * temporary folder, and a program owned by a package in a scratch dpkg system. Two rigs feed the
 * shared contract suite, and two fixtures cover what is particular to each kind. A test stages the
 * package bytes through the installer, then calls install, which runs the verify callback on the
 * written file and the before-commit callback ahead of the change. For packages the install goes
 * on through a shell script in pkexec's place, which starts the install helper. That script and
 * the tests talk through files named after it: a log, a prompt marker and an answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "platform/install/linux/linux_package_installer.hpp"
#include "platform/install/linux/run_process.hpp"
#include "platform/install/linux/staging.hpp"
#include "platform/install/scratch_dpkg.hpp"
#include "support/minisign_tool.hpp"
#include "support/package_bytes.hpp"
#include "support/package_files.hpp"
#include "support/test_app.hpp"
#include "updater/package_installer_contract.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::contents_of;
using testing::PackageInstallerContract;
using testing::ScratchSystem;
using testing::stage_package;
using testing::TempDir;
using testing::write;

// Downloads `bytes` into the installer's own file as the updater does, and
// installs it; the staged file is gone when this returns.
expected<void, std::string> install_staged(PackageInstaller& installer, PackageKind kind,
                                           const std::string& name, std::string_view bytes,
                                           std::string_view signature,
                                           const PackageInstaller::Verify& verify,
                                           const BeforeCommit& before_commit) {
  // The staged file has to outlive the install call, since the request refers to it through *file.
  auto file = stage_package(installer, kind, name, bytes);
  return installer.install({kind, name, *file, signature}, verify, before_commit);
}

// Sorted, because a directory iterator gives no fixed order and the tests compare whole lists. It
// throws when the folder is missing, so callers that may run before it exists check first.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the set-ID and sticky bits with the permissions and drops the file type: 0100600 comes
// back as 0600. If stat fails, the zeroed struct makes the answer 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Takes the place of the app's own check and passes everything, so a signature refusal in a test
// that uses it comes from further on, in the helper.
const PackageInstaller::Verify kAccept = [](const PackageFile&) {
  return expected<void, std::string>();
};
// The before-commit answer when nothing stands in the way, such as a recording.
const BeforeCommit kGoOn = [] { return expected<void, std::string>(); };

// Staged files and signatures both use this name, and the helper is given it as its argument, so
// the three have to agree.
const std::string kDebName = "quillmark_0.7.0_amd64.deb";

// The release key of these tests, which the test install helper is told
// to trust.
const testing::MinisignKey& release_key() {
  // Made once and shared by all tests of the run. The folder is declared before the key so that it
  // is destroyed after it.
  static const TempDir dir;
  static const testing::MinisignKey key(dir.path(), "release");
  return key;
}

// The stand-in for pkexec: notes each call, then runs the install helper as
// pkexec would, in an environment of its own that points the test helper at
// the scratch system and the test key (or answers `exit_status` without
// running it, as pkexec does when the prompt is dismissed or authority
// refused). With `prompt`, it waits as an authorisation prompt does: it
// makes "<name>.prompt" and goes on once "<name>.answered" exists.
fs::path fake_runner(const fs::path& dir, const fs::path& root, const std::string& name,
                     int exit_status = -1, bool prompt = false) {
  // The script's name also names its log, prompt and answer files, so runners with different names
  // in one folder do not disturb each other.
  const fs::path script = dir / name;
  const std::string at = (dir / name).string();
  // The log line comes before anything else, so a missing log proves that the runner was never
  // started, even for one that only exits.
  std::string text = "#!/bin/sh\necho \"$*\" >> '" + at + ".log'\n";
  // Has to come before the exec line. With 126, for example, the script logs the call and ends
  // with 126; the default of -1 leaves the line out and the helper runs.
  if (exit_status >= 0) text += "exit " + std::to_string(exit_status) + "\n";
  if (prompt) {
    text +=
        "touch '" + at + ".prompt'\nwhile [ ! -e '" + at + ".answered' ]; do sleep 0.01; done\n";
  }
  // env -i empties the environment, so the helper sees just these two settings. "$@" hands on the
  // helper's path and arguments as separate words, and exec keeps the same process, so the
  // helper's exit status and input are the runner's own.
  text += "exec /usr/bin/env -i QUILLMARK_TEST_DPKG_ROOT='" + root.string() +
          "' QUILLMARK_TEST_UPDATER_PUBKEY='" + release_key().setting() + "' \"$@\"\n";
  write(script, text);
  // The installer starts the script by its path, so it needs the execute bits.
  fs::permissions(script, fs::perms(0755));
  return script;
}

// The PackageInstaller suite against both kinds of installation this
// backend knows: a self-contained executable, and one an installed Debian
// package owns (a scratch dpkg system, with a stand-in for pkexec).
class SelfContainedRig final : public testing::PackageInstallerRig {
 public:
  // The body runs after the member initialisers, so the installer is built before the executable
  // exists on disk.
  SelfContainedRig() { write(exe_, old_program()); }
  PackageInstaller& installer() override { return installer_; }
  PackageKind kind() const override { return PackageKind::LinuxExecutable; }
  std::string file_name() const override { return "quillmark-0.7.0-linux-x86_64"; }
  std::string package() const override { return package_; }
  std::string installed_program() const override { return contents(exe_); }
  std::string old_program() const override { return "old build"; }
  std::string new_program() const override { return package_; }
  // Updates are staged beside the executable, so the folder is listed without the program itself;
  // whatever remains was left by an install.
  std::vector<std::string> leftovers() const override {
    auto names = names_in(dir_.path());
    std::erase(names, "quillmark");
    return names;
  }

 private:
  // The order of these members matters: the paths and the installer are initialised from the ones
  // above them.
  TempDir dir_;
  fs::path exe_ = dir_.path() / "quillmark";
  std::string package_ = testing::elf_executable("new build");
  LinuxPackageInstaller installer_{
      LinuxInstallation{exe_, {exe_.string()}, "quillmark", dir_.path() / "cache"}};
};

// Its old and new programs are plain texts inside packages, so new_program() differs from
// package(), which is the whole .deb file.
class PackageManagedRig final : public testing::PackageInstallerRig {
 public:
  // By the time this body runs the members have already built and signed version 0.7.0; installing
  // 0.6.2 here makes it the version to update from.
  PackageManagedRig() { system_.install(system_.make_deb(dir_.path(), "0.6.2", old_program())); }
  PackageInstaller& installer() override { return installer_; }
  PackageKind kind() const override { return PackageKind::DebianPackage; }
  std::string file_name() const override { return kDebName; }
  std::string package() const override { return deb_; }
  std::string signature() const override { return signature_; }
  std::string installed_program() const override { return contents(exe_); }
  std::string old_program() const override { return "old build"; }
  std::string new_program() const override { return "new build"; }
  // The rig does not create the staging folder, and names_in would throw on a missing one. No
  // folder counts as no leftovers.
  std::vector<std::string> leftovers() const override {
    return fs::exists(staging_) ? names_in(staging_) : std::vector<std::string>{};
  }

 private:
  TempDir dir_;
  // Initialisation follows this order: the root gives the executable's path, the package bytes
  // have to exist before they are signed, and the installer needs the paths.
  ScratchSystem system_{dir_.path() / "root"};
  fs::path exe_ = system_.root() / "usr/bin/quillmark";
  fs::path staging_ = dir_.path() / "cache" / "updates";
  std::string deb_ = contents(system_.make_deb(dir_.path(), "0.7.0", "new build"));
  std::string signature_ = release_key().sign_as(kDebName, deb_);
  // The second argument describes the package system: dpkg's root, the command that grants
  // authority, and the helper that command is to run.
  LinuxPackageInstaller installer_{
      LinuxInstallation{exe_, {exe_.string()}, "quillmark", staging_},
      DpkgSystem{system_.root(),
                 {fake_runner(dir_.path(), system_.root(), "pkexec").string()},
                 QUILLMARK_TEST_INSTALL_HELPER}};
};

// Runs each contract test once per rig. The factories build a new rig on each call, so no
// installation carries over from one test to the next.
INSTANTIATE_TEST_SUITE_P(
    Linux, PackageInstallerContract,
    ::testing::Values(
        testing::PackageInstallerBackend{"SelfContained",
                                         [] { return std::make_unique<SelfContainedRig>(); }},
        testing::PackageInstallerBackend{"PackageManaged",
                                         [] { return std::make_unique<PackageManagedRig>(); }}),
    testing::BackendName());

// An executable in a folder of the user's own, with the staging folder apart from it and not
// created beforehand.
class SelfContained : public ::testing::Test {
 protected:
  void SetUp() override {
    write(exe, "old build");
    // 06750 is 06000 for the two set-ID bits plus 0750 for the permissions; after an update the
    // 0750 should be all that is left.
    fs::permissions(exe, fs::perms(06750));  // set-user-ID and set-group-ID too
  }

  // Takes the path as a parameter so that tests can point it at a locked or missing folder while
  // the staging folder stays the same.
  LinuxPackageInstaller installer_for(const fs::path& executable) const {
    return LinuxPackageInstaller(
        LinuxInstallation{executable, {executable.string()}, "quillmark", staging});
  }

  TempDir dir;
  fs::path exe = dir.path() / "quillmark";
  fs::path staging = dir.path() / "cache";
  // The length is given because the text holds a zero byte: 9 letters and spaces, the zero and
  // 0xff make 11. Without it the string would end at 9 and the test would miss truncation.
  const std::string package = testing::elf_executable(std::string("new build\0\xff", 11));
};

// The folder decides the kind here: it is writable, and this installer was given no package system
// to ask.
TEST_F(SelfContained, IsAnExecutableInAFolderTheUserCanWrite) {
  const auto kind = installer_for(exe).package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, PackageKind::LinuxExecutable);
}

// Looks at the staged file from inside the verify callback, the moment between writing and
// renaming, and at the executable afterwards.
TEST_F(SelfContained, ReplacesTheExecutableWithoutSetIdBitsAfterCheckingTheWrittenFile) {
  std::string checked;
  // Stays 0 if the callback finds no staged file, so the comparison with 0600 below also proves
  // that one was there.
  mode_t mode_while_checking = 0;
  auto installer = installer_for(exe);
  const std::string name = "quillmark-0.7.0-linux-x86_64";
  auto file = stage_package(installer, PackageKind::LinuxExecutable, name, package);
  const auto installed = installer.install(
      {PackageKind::LinuxExecutable, name, *file, ""},
      [&](const PackageFile& written) {
        // Read through the PackageFile the installer hands over, so this compares what was really
        // written, not the bytes the test sent.
        checked = contents_of(written);
        // The file being checked must not be executable yet.
        for (const auto& entry : names_in(dir.path())) {
          // The staged file's name ends in characters the test cannot know, so it is found by its
          // prefix.
          if (entry.starts_with(".quillmark-update-"))
            mode_while_checking = mode_of(dir.path() / entry);
        }
        return expected<void, std::string>();
      },
      kGoOn);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, package);
  EXPECT_EQ(mode_while_checking, 0600U);
  EXPECT_EQ(contents(exe), package);
  // The old file had 06750: the permissions carry over to the new program, the set-ID bits do not.
  EXPECT_EQ(mode_of(exe), 0750U);
  // Let go of the handle before listing the folder, so that anything still there was left by the
  // install itself.
  file.reset();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

// Stops an update at three points, namely the check of the package, the question before the rename
// and the creation of the staged file, and expects the old program after them.
TEST_F(SelfContained, EveryRefusalOrFailureLeavesTheOldExecutableAndNoStagedFile) {
  auto installer = installer_for(exe);
  const std::string name = "quillmark-0.7.0-linux-x86_64";
  // Stages a new copy for each attempt, so none depends on the state an earlier refusal left its
  // file in.
  const auto staged = [&] {
    return stage_package(installer, PackageKind::LinuxExecutable, name, package);
  };
  auto file = staged();
  const auto refused = installer.install(
      {PackageKind::LinuxExecutable, name, *file, ""},
      [](const PackageFile&) {
        return expected<void, std::string>(
            unexpected(std::string("The update's signature does not match the package.")));
      },
      kGoOn);
  ASSERT_FALSE(refused);
  // The callback's text reaches the caller word for word, with nothing put in front of it.
  EXPECT_EQ(refused.error(), "The update's signature does not match the package.");

  // A recording started during the download: checked right before the rename.
  bool asked = false;
  // Assigning also drops the first attempt's staged file.
  file = staged();
  // The check accepts here, so the before-commit callback is the one thing left that can refuse.
  const auto recording =
      installer.install({PackageKind::LinuxExecutable, name, *file, ""}, kAccept, [&] {
        asked = true;
        return expected<void, std::string>(
            unexpected(std::string("Finish the recording first, then update.")));
      });
  ASSERT_FALSE(recording);
  // Shows that the refusal came from the callback and not from an earlier failure.
  EXPECT_TRUE(asked);
  EXPECT_EQ(recording.error(), "Finish the recording first, then update.");
  EXPECT_EQ(contents(exe), "old build");
  file.reset();  // as the updater lets go of a download it did not install
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});

  // The executable's folder does not exist, so the failure comes from creating the package file,
  // before there is anything to install.
  auto nowhere = installer_for(dir.path() / "missing" / "quillmark");
  const auto failed = nowhere.create_package_file(PackageKind::LinuxExecutable, name);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not install the update: ")) << failed.error();
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos) << failed.error();
  // The missing folder was not created on the way either.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"quillmark"});
}

// Tells stale leftovers from live ones by whether somebody still holds them: the names alone have
// the same prefix in both cases.
TEST_F(SelfContained, AStartRemovesWhatACrashLeftButNotWhatAnotherCopyIsWriting) {
  // Left by an install that never finished: nobody holds it.
  write(dir.path() / ".quillmark-update-Ab12Cd", "half a download");
  fs::create_directories(staging);
  // A package is staged as a file inside a folder of its own, so the staging folder needs a
  // leftover folder with something in it.
  fs::create_directories(staging / ".quillmark-update-Ef34Gh");
  write(staging / ".quillmark-update-Ef34Gh" / "quillmark_0.7.0_amd64.deb", "half a package");
  // Being written right now by another copy of the app.
  auto live = StagedFile::create(dir.path(), ".quillmark-update-");
  // Both live objects stay in scope to the end of the test; letting go of them before the clean-up
  // would make them look abandoned.
  ASSERT_TRUE(live);
  auto live_folder = StagedFolder::create(staging, ".quillmark-update-");
  ASSERT_TRUE(live_folder);
  // Not the app's: other names stay.
  write(dir.path() / "notes.txt", "mine");

  // One call has to clean both places, the executable's folder and the staging folder.
  installer_for(exe).remove_stale_files();
  // The expected list is in sorted order: a dot comes before the letters, so the live file is
  // first.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live->path().filename().string(),
                                                            "cache", "notes.txt", "quillmark"}));
  EXPECT_EQ(names_in(staging), std::vector<std::string>{live_folder->path().filename().string()});
}

// Asks for the package kind in a child process that can give up root, and brings the answer back
// through a pipe.
TEST_F(SelfContained, AFolderTheUserCannotChangeAndNoPackageOwnsCannotUpdate) {
  // Run as another user where the test runs as root, who may write anywhere.
  const fs::path locked = dir.path() / "opt";
  fs::create_directories(locked);
  write(locked / "quillmark", "installed by someone else");
  // The other user has to pass through this folder to reach the locked one.
  fs::permissions(dir.path(), fs::perms(0755));
  // Readable and enterable but not writable, even for its owner, which covers a run without root.
  fs::permissions(locked, fs::perms(0555));
  // The child has its own copy of memory after the fork, so its answer has to travel through the
  // pipe.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    // The group goes first, because a process that has given up root may no longer change it.
    // Without root to begin with, the child simply stays the same user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const auto kind = installer_for(locked / "quillmark").package_kind();
    const std::string answer = kind ? std::string("updatable") : kind.error();
    // The child leaves through _exit, with 0 when the whole answer was sent and 3 when not. A
    // normal exit would run clean-up meant for the parent.
    const bool sent =
        ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[512];
  // Ends when read returns 0, which happens once no write end is open. That is why the parent
  // closes its own copy first; otherwise this would wait forever.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked before the text, so a child that could not change user (2) or send its answer (3) is
  // reported as such.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(
      answer,
      "This installation cannot update itself: its folder " + locked.string() +
          " cannot be changed by this user, and no installed package owns " +
          (locked / "quillmark").string() +
          ". Install the new version the way this copy was installed, or move the application "
          "into a folder of your own.");
}

// A scratch system with version 0.6.2 installed, from which the tests update to 0.7.0. The tests
// choose the runner, and with it what the authorisation does.
class PackageManaged : public ::testing::Test {
 protected:
  void SetUp() override {
    system.install(system.make_deb(dir.path(), "0.6.2", "old build"));
    // "ii" is dpkg's short form for a package that is wanted and fully installed. Starting from
    // anything else would make the later version checks meaningless.
    ASSERT_EQ(system.installed_version(), "ii 0.6.2");
  }

  // The package name can be changed to ask about an executable which that package does not own.
  LinuxPackageInstaller installer_with(const fs::path& runner,
                                       const std::string& package = "quillmark") const {
    return LinuxPackageInstaller(
        LinuxInstallation{exe, {exe.string()}, package, staging},
        DpkgSystem{system.root(), {runner.string()}, QUILLMARK_TEST_INSTALL_HELPER});
  }

  // One line per call of the runner, holding the arguments it was given.
  std::string runner_log(const std::string& name) const {
    return contents(dir.path() / (name + ".log"));
  }

  TempDir dir;
  ScratchSystem system{dir.path() / "root"};
  fs::path exe = system.root() / "usr/bin/quillmark";
  fs::path staging = dir.path() / "cache" / "updates";
};

// Ownership by a package is decided before the folder's permissions are looked at, and a runner
// that does not exist rules out updating altogether.
TEST_F(PackageManaged, IsAnExecutableThatAnInstalledDebianPackageOwns) {
  const auto kind = installer_with(fake_runner(dir.path(), system.root(), "pkexec")).package_kind();
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, PackageKind::DebianPackage) << "even where the folder is writable";

  // Another package's name: the executable is then just a file in a folder.
  const auto unowned =
      installer_with(fake_runner(dir.path(), system.root(), "pkexec"), "othername").package_kind();
  ASSERT_TRUE(unowned);
  EXPECT_EQ(*unowned, PackageKind::LinuxExecutable);

  // The executable is still owned by the package, so the answer is an error and not a fall back to
  // replacing the file.
  const auto no_runner = installer_with("/nonexistent/pkexec").package_kind();
  ASSERT_FALSE(no_runner);
  EXPECT_EQ(
      no_runner.error(),
      "This installation cannot update itself: it belongs to the system package quillmark, and "
      "/nonexistent/pkexec, which asks for the authority to install packages, is not installed. "
      "Install the "
      "package pkexec, or install the new version with the system's package manager.");
}

// Follows one successful update all the way: the staged file while it is checked, the command
// given to the runner, the installed result and the clean-up on both sides.
TEST_F(PackageManaged, HandsTheCheckedPackageToTheInstallHelperThroughThePrivilegedRunner) {
  const fs::path runner = fake_runner(dir.path(), system.root(), "pkexec");
  const std::string deb = contents(system.make_deb(dir.path(), "0.7.0", "new build"));
  // Signed with the key the runner passes to the helper, which checks the package again for
  // itself.
  const std::string signature = release_key().sign_as(kDebName, deb);
  auto installer = installer_with(runner);
  std::string checked;
  mode_t mode_while_checking = 0;
  auto file =
      stage_package(installer, PackageKind::DebianPackage, "quillmark_0.7.0_amd64.deb", deb);
  const auto installed = installer.install(
      {PackageKind::DebianPackage, kDebName, *file, signature},
      [&](const PackageFile& written) {
        checked = contents_of(written);
        // Each install stages into a folder of its own, so the file is looked up one level down.
        // With no folder there the mode stays 0 and the check below fails.
        for (const auto& folder : names_in(staging))
          mode_while_checking = mode_of(staging / folder / kDebName);
        return expected<void, std::string>();
      },
      kGoOn);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(checked, deb);
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
  EXPECT_EQ(contents(exe), "new build");
  // What polkit would have shown: the package's own helper, by its path,
  // and the release name of what it installs. No path of the user's.
  EXPECT_EQ(runner_log("pkexec"),
            std::string(QUILLMARK_TEST_INSTALL_HELPER) + " " + kDebName + "\n");
  EXPECT_EQ(mode_while_checking, 0600U);
  file.reset();
  // The staging folder itself stays and just its contents go; names_in would throw if it were
  // missing.
  EXPECT_TRUE(names_in(staging).empty());
  // The helper keeps its own copy under this folder of the scratch system and has to remove it
  // after the install.
  EXPECT_TRUE(names_in(system.root() / "var/cache/quillmark").empty());
}

// Runs one table of failures, ordered by how far the install gets, and expects the same untouched
// system after each.
TEST_F(PackageManaged, NothingIsInstalledWhenRefusedDismissedOrFailed) {
  const std::string deb = contents(system.make_deb(dir.path(), "0.7.0", "new build"));
  // A sound package whose pre-installation script exits with 1, so dpkg starts on it and gives up.
  // It has a folder of its own because its file name is the same as the good package's.
  const std::string failing =
      contents(system.make_deb(dir.path() / "failing", "0.7.0", "new build", "quillmark", "",
                               "#!/bin/sh\necho 'no room for this version' >&2\nexit 1\n"));
  const std::string signature = release_key().sign_as(kDebName, deb);
  // The failing package gets a signature of its own to reach dpkg. Paired with the good package's
  // signature instead, it has to stop at the helper's check.
  const std::string failing_signature = release_key().sign_as(kDebName, failing);
  // Makes a before-commit callback that refuses with the given text. It keeps just the pointer,
  // which is fine for the string literals used here.
  const auto refuse = [](const char* text) {
    return [text] { return expected<void, std::string>(unexpected(std::string(text))); };
  };
  struct Case {
    const char* what;
    fs::path runner;
    BeforeCommit before_commit;
    // References, not copies: the strings they refer to are locals declared above the table and
    // outlive it.
    const std::string& bytes;
    const std::string& signature;
    std::string error;
  };
  const Case cases[] = {
      {"a recording started during the download", fake_runner(dir.path(), system.root(), "unused"),
       refuse("Finish the recording first, then update."), deb, signature,
       "Finish the recording first, then update."},
      {"the prompt dismissed", fake_runner(dir.path(), system.root(), "dismissed", 126), kGoOn, deb,
       signature, "The update was not installed: the request for authorisation was dismissed."},
      {"no authority given", fake_runner(dir.path(), system.root(), "refused", 127), kGoOn, deb,
       signature, "The update was not installed: the system did not authorise the installation."},
      {"the helper refuses what it was given", fake_runner(dir.path(), system.root(), "pkexec"),
       kGoOn, failing, signature, "The update's signature does not match the package."},
      {"dpkg fails", fake_runner(dir.path(), system.root(), "pkexec"), kGoOn, failing,
       failing_signature, "The system's package installer did not install the update: "},
  };
  // No reset is needed between rounds, because a case that passes leaves version 0.6.2 in place
  // for the next.
  for (const Case& c : cases) {
    auto installer = installer_with(c.runner);
    const auto installed = install_staged(installer, PackageKind::DebianPackage, kDebName, c.bytes,
                                          c.signature, kAccept, c.before_commit);
    ASSERT_FALSE(installed) << c.what;
    // Compared as a prefix, since dpkg's own words follow the fixed text in the last case.
    EXPECT_TRUE(installed.error().starts_with(c.error)) << c.what << ": " << installed.error();
    EXPECT_EQ(system.installed_version(), "ii 0.6.2") << c.what;
    EXPECT_EQ(contents(exe), "old build") << c.what;
    EXPECT_TRUE(names_in(staging).empty()) << c.what;
  }
  // The runner writes its log before doing anything else, so no log means that it was never
  // started.
  EXPECT_FALSE(fs::exists(dir.path() / "unused.log"))
      << "asked for authority although a recording runs";
  // dpkg's own account of what went wrong follows the fixed text.
  auto installer = installer_with(fake_runner(dir.path(), system.root(), "pkexec"));
  const auto failed = install_staged(installer, PackageKind::DebianPackage, kDebName, failing,
                                     failing_signature, kAccept, kGoOn);
  ASSERT_FALSE(failed);
  // dpkg's message names the step that failed, here the script that exits with 1.
  EXPECT_NE(failed.error().find("pre-installation script"), std::string::npos) << failed.error();
}

// The attack a program of the user's own could make on the old way of
// installing, and every variant of it this user can reach: while the
// authorisation prompt waits, it puts an unsigned package of a higher
// version in place of the staged file (by name and in place), of the staged
// folder, and tries to reach the helper's input. The package is large, so
// that most of it is still to be sent while the prompt waits.
TEST_F(PackageManaged, WhatTheUserCanChangeDuringThePromptNeverGetsInstalled) {
  // The fixed seed makes the same payload on each run. Noise hardly compresses, so the package
  // stays about as large as the payload.
  std::mt19937 noise(23);
  // Several times what the input's socket holds before its reader takes any.
  std::size_t socket_buffer = 0;
  // If the setting cannot be read the value stays 0, and the 1 MiB minimum below decides the size.
  std::ifstream("/proc/sys/net/core/wmem_default") >> socket_buffer;
  // With a buffer of 212992 bytes, four times that is 851968, so the minimum of 1048576 is used; a
  // 1 MiB buffer gives 4 MiB.
  std::string payload(std::max<std::size_t>(std::size_t{1} << 20U, 4 * socket_buffer), '\0');
  for (char& c : payload) c = static_cast<char>(noise());
  const std::string genuine = contents(system.make_deb(dir.path(), "0.7.0", "new " + payload));
  const std::string signature = release_key().sign_as(kDebName, genuine);
  fs::create_directories(dir.path() / "evil");
  // Unsigned, of the length the helper is told, and a whole package by name.
  std::string forged = contents(system.make_deb(dir.path() / "evil", "6.6.6", "unsigned build"));
  const fs::path forged_deb = dir.path() / "evil" / "quillmark_6.6.6_amd64.deb";
  // Zeros fill it up to the genuine length, so a difference in size cannot be what gives it away.
  forged.resize(genuine.size(), '\0');
  // Kept for going back to 0.6.2 after the rounds in which the signed package goes in.
  const fs::path old_deb = system.make_deb(dir.path() / "old", "0.6.2", "old build");

  // Written by the helper thread and read after the last join, so it needs no lock.
  bool input_reopened = false;
  struct Attack {
    const char* what;
    // Called with the staged folder's path while the runner waits for its answer.
    std::function<void(const fs::path& folder)> act;
    const char* refusal;  // nullptr: it changes nothing, the signed package goes in
  };
  // Changes to names leave an already opened file as it was, so the signed package still goes in;
  // a change to the file's own contents reaches the reader and has to be refused.
  const Attack attacks[] = {
      {"an unsigned package renamed over the staged file",
       [&](const fs::path& folder) {
         // Copied under another name first and then renamed, which swaps the directory entry in
         // one step and leaves the old file to whoever has it open.
         fs::copy_file(forged_deb, folder / "swap");
         fs::rename(folder / "swap", folder / kDebName);
       },
       nullptr},
      {"the staged file rewritten in place",
       [&](const fs::path& folder) { write(folder / kDebName, forged); },
       "The update's signature does not match the package."},
      {"the staged folder replaced",
       [&](const fs::path& folder) {
         // The old folder stays in the staging folder under its new name, so this round leaves two
         // folders to be cleared.
         fs::rename(folder, folder.string() + "-gone");
         fs::create_directories(folder);
         fs::copy_file(forged_deb, folder / kDebName);
       },
       nullptr},
      {"the helper's input reopened through /proc",
       [&](const fs::path&) {
         // The thread shares its descriptors with the installer, so the sending side of the
         // helper's input is among these.
         for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
           std::error_code error;
           // Links to sockets read "socket:[number]". A descriptor that closes meanwhile gives an
           // error and an empty path, and is passed over.
           if (!fs::read_symlink(entry.path(), error).string().starts_with("socket:")) continue;
           // Linux does not open a socket through its /proc link, so this is expected to fail; a
           // pipe in its place could be opened this way.
           const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
           if (fd >= 0) {
             input_reopened = true;
             [[maybe_unused]] const ssize_t sent = ::write(fd, forged.data(), forged.size());
             ::close(fd);
           }
         }
       },
       nullptr},
  };
  int round = 0;
  for (const Attack& attack : attacks) {
    // A new name for each round, since an answer file left from an earlier one would let the
    // runner go on at once.
    const std::string name = "prompt" + std::to_string(++round);
    const fs::path runner = fake_runner(dir.path(), system.root(), name, -1, true);
    auto installer = installer_with(runner);
    // install_staged does not return while the prompt waits, so the change has to come from a
    // second thread.
    std::thread swapper([&] {
      while (!fs::exists(dir.path() / (name + ".prompt")))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto folders = names_in(staging);
      // The action needs exactly one folder to know which is the staged one. The answer below is
      // written either way, or the runner would wait forever.
      if (folders.size() == 1) attack.act(staging / folders.front());
      write(dir.path() / (name + ".answered"), "yes");
    });
    const auto installed = install_staged(installer, PackageKind::DebianPackage, kDebName, genuine,
                                          signature, kAccept, kGoOn);
    // Joined before any check, so an early return from a failed ASSERT never leaves a running
    // thread behind.
    swapper.join();

    // Holds for each round whatever its expected outcome: the unsigned program and its version
    // must not appear.
    EXPECT_NE(contents(exe), "unsigned build") << attack.what;
    EXPECT_NE(system.installed_version(), "ii 6.6.6") << attack.what;
    if (attack.refusal != nullptr) {
      ASSERT_FALSE(installed) << attack.what;
      EXPECT_EQ(installed.error(), attack.refusal) << attack.what;
      EXPECT_EQ(system.installed_version(), "ii 0.6.2") << attack.what;
    } else {
      ASSERT_TRUE(installed) << attack.what << ": " << installed.error();
      EXPECT_EQ(system.installed_version(), "ii 0.7.0") << attack.what;
      // The whole payload is compared, so a package cut short or mixed with other bytes would
      // show.
      EXPECT_EQ(contents(exe), "new " + payload) << attack.what;
      system.install(old_deb);  // back to the old version for the next attack
    }
    EXPECT_TRUE(names_in(system.root() / "var/cache/quillmark").empty()) << attack.what;
    // Empties the staging folder, replaced and renamed folders included, so that the next round
    // again finds exactly one.
    for (const auto& left : names_in(staging)) fs::remove_all(staging / left);
  }
  EXPECT_FALSE(input_reopened) << "the helper's input could be opened for writing";
}

// The helper's own copy, as another user sees it while the install runs:
// out of reach. Root's authority is what keeps it there, so this needs the
// test to run as root (as it does in CI).
TEST_F(PackageManaged, TheHelpersCopyIsOutOfReachOfOtherUsersThroughoutTheInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user than the app";
  fs::create_directories(system.root() / "var/cache");
  // Opens the way for the other user down to the scratch system; otherwise the test's own folder
  // would stop it and prove nothing about the helper's.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path parent = system.root() / "var/cache/quillmark";
  const std::string deb = contents(system.make_deb(dir.path(), "0.7.0", "new build"));
  const std::string signature = release_key().sign_as(kDebName, deb);
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t prober = ::fork();
  ASSERT_GE(prober, 0);
  if (prober == 0) {
    ::close(channel[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Until stopped: look in, and try to make something there.
    for (;;) {
      // Before the helper has made the folder both attempts fail as well, so the prober can start
      // early and simply keep trying.
      const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd >= 0 || ::mkdir((parent / "install-mine").c_str(), 0777) == 0) {
        ::_exit(::write(channel[1], "in", 2) == 2 ? 0 : 3);
      }
      ::usleep(200);
    }
  }
  ::close(channel[1]);
  // Started after the fork, so the prober is already on its way when the helper creates its
  // folder.
  auto installer = installer_with(fake_runner(dir.path(), system.root(), "pkexec"));
  const auto installed = install_staged(installer, PackageKind::DebianPackage, kDebName, deb,
                                        signature, kAccept, kGoOn);
  ::kill(prober, SIGKILL);
  // The prober has been killed by now, and waiting for its end closes the last write end of the
  // pipe.
  int status = 0;
  ::waitpid(prober, &status, 0);
  char got[2] = {};
  // Cannot block: with no writer left it returns 0 when nothing was sent, or 2 when the prober got
  // in.
  const ssize_t n = ::read(channel[0], got, sizeof got);
  ::close(channel[0]);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
  EXPECT_LE(n, 0) << "another user reached the helper's folder";
  // Ending by the signal means that it was still trying when the install finished. A normal exit
  // would mean it got in or could not change user.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the prober ended by itself";
}

// Installs a package "helper" 1.5 that also provides virtual-thing without a version, then tries
// an update it cannot satisfy and one it can.
TEST_F(PackageManaged, AnUpdateWhoseDependenciesAreMissingIsRefusedBeforeThePrompt) {
  // dpkg fetches nothing: an unmet dependency would leave the new version
  // unpacked but unconfigured.
  system.install(
      system.make_deb(dir.path(), "1.5", "helper", "helper", "Provides: virtual-thing\n"));
  const fs::path runner = fake_runner(dir.path(), system.root(), "pkexec");
  auto installer = installer_with(runner);

  // Three of the four are unmet: 1.5 is below 2.0, neither alternative exists, and a versioned
  // demand is not met by an unversioned Provides. The last, helper (>= 1.0), is met and must not
  // appear in the message.
  const std::string unmet =
      contents(system.make_deb(dir.path(), "0.7.0", "new build", "quillmark",
                               "Depends: helper (>= 2.0), libnotthere1 | libnotthere2, "
                               "virtual-thing (>= 1), helper (>= 1.0)\n"));
  const auto refused = install_staged(installer, PackageKind::DebianPackage, kDebName, unmet,
                                      release_key().sign_as(kDebName, unmet), kAccept, kGoOn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The update needs packages this system does not have: helper (>= 2.0), libnotthere1 | "
            "libnotthere2, "
            "virtual-thing (>= 1). Install the new version with the system's package manager, "
            "which fetches them.");
  // The signature was good and the check accepted, so the dependencies alone stopped it, before
  // the runner was called.
  EXPECT_FALSE(fs::exists(dir.path() / "pkexec.log"));
  EXPECT_EQ(system.installed_version(), "ii 0.6.2");

  // Each demand is met in a different way: by presence, by 1.5 being at least 1.0, by the
  // unversioned Provides, and by the second alternative, as 1.5 is below 2.
  const std::string met =
      contents(system.make_deb(dir.path(), "0.7.0", "new build", "quillmark",
                               "Pre-Depends: helper\nDepends: helper (>= 1.0), virtual-thing, "
                               "libnotthere1 | helper (<< 2)\n"));
  const std::string met_signature = release_key().sign_as(kDebName, met);
  const auto installed = install_staged(installer, PackageKind::DebianPackage, kDebName, met,
                                        met_signature, kAccept, kGoOn);
  // The same installer and runner succeed now, so the earlier refusal depended on the package and
  // left nothing in the way.
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
}

}  // namespace
}  // namespace quillmark
