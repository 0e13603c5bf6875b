/*
 * Exercises run_root_install end to end: a package is built, signed with a throwaway key, framed
 * as a request stream and handed over as a file descriptor, together with the name the user was
 * asked about. Each scenario is then judged by the exit status, the exact sentence, the version
 * dpkg reports and what is left in the private folder. The fixture's helpers build on one another,
 * so a scenario usually changes one ingredient of an otherwise good request and expects the
 * refusal that belongs to it.
 */
#include "platform/install/linux/root_install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "platform/install/scratch_dpkg.hpp"
#include "support/minisign_tool.hpp"
#include "support/package_bytes.hpp"
#include "support/test_app.hpp"
#include "updater/install_request.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::MinisignKey;
using testing::ScratchSystem;
using testing::TempDir;
using testing::write;

// Serves as header name, signed name and prompted name. An otherwise good request has all three
// equal; several refusals below come from changing just one.
const std::string kName = "quillmark_0.7.0_amd64.deb";

// The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit also
// fails a comparison with 0700. The zeroed struct makes a failed stat read as mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Does not descend into subfolders, and throws if the folder does not exist, so callers must know
// that it does.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The helper's work against a scratch system holding quillmark 0.6.2, fed
// from a file as its input.
class RootInstall : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test starts from a system without
  // 0.6.2. The "ii" is dpkg's state for a package both wanted and fully installed; a
  // half-configured one would not match.
  void SetUp() override {
    system.install(system.make_deb(dir.path(), "0.6.2", "old build"));
    ASSERT_EQ(system.installed_version(), "ii 0.6.2");
  }

  // Returned by value, so a test can alter one field without touching the others' setup.
  RootInstallSetup setup() const {
    RootInstallSetup s;
    s.public_key = key.setting();
    s.names = {"quillmark", "Quillmark"};
    // An hour back, so a signature made during the test is later than the release.
    s.release_time = now() - 3600;
    s.system.root = system.root();
    s.private_parent = private_parent;
    // dpkg refuses to change a system as an ordinary user unless told otherwise; as root the
    // option is left out.
    if (::geteuid() != 0) s.dpkg_options = {"--force-not-root"};
    return s;
  }

  // Returns the package's bytes, not its path. Each call gets its own folder (d1, d2, ...), so two
  // builds of the same name and version, such as the signed and unsigned 0.7.0, cannot overwrite
  // each other.
  std::string deb(const std::string& version, const std::string& program,
                  const std::string& package = "quillmark") {
    const fs::path made =
        system.make_deb(dir.path() / ("d" + std::to_string(++debs)), version, program, package);
    return contents(made);
  }

  // `named` is what the prompt showed and travels apart from the stream, so the two can disagree.
  // The descriptor is opened and closed here, and O_CLOEXEC keeps it out of programs started
  // meanwhile.
  RootInstallAnswer run(const RootInstallSetup& s, const std::string& stream,
                        const std::string& named) {
    const fs::path input = dir.path() / "input";
    write(input, stream);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    auto answer = run_root_install(s, fd, named);
    ::close(fd);
    return answer;
  }

  // The announced size is taken from the bytes themselves, so header and body agree. Rows that
  // need a mismatch append to the result or encode the header by hand.
  static std::string request(const std::string& name, const std::string& signature,
                             const std::string& bytes) {
    return encode_install_request({name, signature, bytes.size()}) + bytes;
  }

  // Declaration order matters: the system and the key are created inside this folder, and
  // private_parent is derived from the system's root. Destruction runs in reverse, so the folder
  // goes last.
  TempDir dir;
  ScratchSystem system{dir.path() / "root"};
  fs::path private_parent = system.root() / "var/cache/quillmark";
  MinisignKey key{dir.path(), "release"};
  int debs = 0;
};

TEST_F(RootInstall, InstallsTheSignedNewerPackageFromItsOwnCopyAndRemovesTheCopy) {
  // What a crash left, in a folder someone opened up.
  fs::create_directories(private_parent / "install-Ab12Cd");
  write(private_parent / "install-Ab12Cd" / kName, "half a package");
  fs::permissions(private_parent, fs::perms(0755));

  const std::string package = deb("0.7.0", "new build");
  const auto answer = run(setup(), request(kName, key.sign_as(kName, package), package), kName);
  EXPECT_EQ(answer.exit_status, 0) << answer.sentence;
  EXPECT_EQ(answer.sentence, "Installed quillmark 0.7.0.");
  EXPECT_EQ(system.installed_version(), "ii 0.7.0");
  EXPECT_EQ(contents(system.root() / "usr/bin/quillmark"), "new build");
  // The folder was set to 0755 above, so 0700 shows that the run tightened it again.
  EXPECT_EQ(mode_of(private_parent), 0700U);
  // Covers both the crash's leftover folder and this run's own copy.
  EXPECT_TRUE(names_in(private_parent).empty());
}

TEST_F(RootInstall, EveryPackageItShouldNotInstallIsRefusedWithItsReason) {
  MinisignKey other_key{dir.path(), "other"};
  const std::string genuine = deb("0.7.0", "new build");
  // Same package name and version as the genuine one, so only the signature over the bytes tells
  // them apart.
  const std::string unsigned_package = deb("0.7.0", "unsigned build");
  const std::string older = deb("0.5.0", "older build");
  const std::string same = deb("0.6.2", "same version, other build");
  const std::string other_package = deb("0.7.0", "other", "otherpkg");
  const std::string elf = testing::elf_executable("not a package");
  const std::string signature = key.sign_as(kName, genuine);
  const std::string installer_failed =
      "The system's package installer did not install the update: ";

  // With the release a day ahead, even a signature made just now predates it.
  RootInstallSetup later = setup();
  later.release_time = now() + 24 * 3600;
  struct Row {
    const char* what;
    std::string stream;
    std::string named;
    std::string answer;
    // Left empty, the row runs with the plain setup().
    std::optional<RootInstallSetup> with = std::nullopt;
  };
  const Row rows[] = {
      {"bytes the signature is not for", request(kName, signature, unsigned_package), kName,
       "The update's signature does not match the package."},
      {"signed with another key", request(kName, other_key.sign_as(kName, genuine), genuine), kName,
       "The update was signed with another key than this application trusts."},
      {"signed as another platform's package",
       request("quillmark_0.7.0_arm64.deb", key.sign_as("quillmark_0.7.0_arm64.deb", genuine),
               genuine),
       "quillmark_0.7.0_arm64.deb",
       "The update's signature is for another version or platform: it was signed for "
       "\"quillmark_0.7.0_arm64.deb\", which is not a package of quillmark for this system."},
      {"signed as another version than asked",
       request(kName, key.sign_as("quillmark_0.8.0_amd64.deb", genuine), genuine), kName,
       "The update's signature is for another version or platform: it was signed for "
       "\"quillmark_0.8.0_amd64.deb\", and this installation needs \"quillmark_0.7.0_amd64.deb\"."},
      {"another package than the prompt named", request(kName, signature, genuine),
       "quillmark_0.9.0_amd64.deb",
       installer_failed + "it was asked to install quillmark_0.9.0_amd64.deb and given " + kName +
           "."},
      {"an older version, genuinely signed",
       request("quillmark_0.5.0_amd64.deb", key.sign_as("quillmark_0.5.0_amd64.deb", older), older),
       "quillmark_0.5.0_amd64.deb", "The update is older than the running version."},
      {"the installed version again",
       request("quillmark_0.6.2_amd64.deb", key.sign_as("quillmark_0.6.2_amd64.deb", same), same),
       "quillmark_0.6.2_amd64.deb", "You already have the latest version."},
      {"signed before this build was released", request(kName, signature, genuine), kName,
       "The update is older than the running version.", later},
      {"cut short",
       encode_install_request({kName, signature, genuine.size()}) +
           genuine.substr(0, genuine.size() - 100),
       kName, installer_failed + "the update did not arrive whole."},
      {"longer than announced", request(kName, signature, genuine) + "x", kName,
       installer_failed + "the update is longer than it said."},
      {"a header past its limit", std::string(kMaxInstallHeaderBytes + 10, 'x'), kName,
       installer_failed + "the update's description is too long."},
      {"no header at all", "", kName, installer_failed + "the update did not arrive whole."},
      {"another package signed under this one's name",
       request(kName, key.sign_as(kName, other_package), other_package), kName,
       "The update package is not the package quillmark 0.7.0 it was signed as."},
      {"not a Debian package", request(kName, key.sign_as(kName, elf), elf), kName,
       "The update package is not a Debian package."},
  };
  // The system is not reset between rows: each relies on the previous one having left 0.6.2 in
  // place, so one wrongly accepted package can make later rows fail too.
  for (const Row& row : rows) {
    const auto answer = run(row.with ? *row.with : setup(), row.stream, row.named);
    EXPECT_EQ(answer.exit_status, 1) << row.what;
    EXPECT_EQ(answer.sentence, row.answer) << row.what;
    EXPECT_EQ(system.installed_version(), "ii 0.6.2") << row.what;
    EXPECT_EQ(contents(system.root() / "usr/bin/quillmark"), "old build") << row.what;
    // A refusal may leave no folder at all, which is fine; names_in would throw on it.
    if (fs::exists(private_parent)) {
      EXPECT_TRUE(names_in(private_parent).empty()) << row.what;
    }
  }
}

TEST_F(RootInstall, AFolderOfAnotherUserIsNeverUsedForTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  fs::create_directories(private_parent);
  ASSERT_EQ(::chown(private_parent.c_str(), 65534, 65534), 0);
  // Correctly signed and newer, so the folder's owner is the only reason left to refuse it.
  const std::string package = deb("0.7.0", "new build");
  const auto answer = run(setup(), request(kName, key.sign_as(kName, package), package), kName);
  EXPECT_EQ(answer.exit_status, 1);
  EXPECT_EQ(answer.sentence, "Could not install the update: the folder " + private_parent.string() +
                                 " belongs to another user.");
  EXPECT_EQ(system.installed_version(), "ii 0.6.2");
  EXPECT_TRUE(names_in(private_parent).empty());
}

}  // namespace
}  // namespace quillmark
