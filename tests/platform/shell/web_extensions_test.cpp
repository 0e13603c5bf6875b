/*
 * Tests how the modules for web processes are put on disk and how the folders that hold them are
 * judged. The first tests feed made-up stat values and folder entries to the judging functions, so
 * they need no particular user or files. The later ones let write_private_web_extensions and
 * check_package_web_extensions work on real folders, the package ones only as root. Where a folder
 * is compared with a module set, that set is kModules; the last test looks at the set linked into
 * the executable instead.
 */
#include "platform/shell/webkitgtk/web_extensions.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, so a comparison fails instead of throwing.
std::vector<std::uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating keeps an existing file's mode and owner, so a test can change the bytes alone. The
// temporary stream closes at the end of the statement, so the bytes are written before the caller
// goes on.
void write_file(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// lstat reports on a link itself, not on its target. If it fails, the zeroed struct gives mode 0,
// which none of the tests here expects.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Two small stand-ins for modules.
constexpr std::uint8_t kFirst[] = {1, 2, 3};
constexpr std::uint8_t kSecond[] = {4, 5, 6, 7};
// The images are 3 and 4 bytes long; the sizes in the folder entries below are chosen against
// these.
constexpr std::array<WebExtensionModule, 2> kModules = {WebExtensionModule{"first.so", kFirst},
                                                        WebExtensionModule{"second.so", kSecond}};

// Only type, mode and owner are filled in, so folders of any owner can be judged without creating
// them.
struct stat status(mode_t mode, uid_t owner) {
  struct stat st {};
  st.st_mode = mode;
  st.st_uid = owner;
  return st;
}

TEST(WebExtensionFolders, AreJudgedByTypeOwnerAndWhoElseMayWrite) {
  // Each folder is judged twice: as a package's, which must be root's, and as one private to user
  // 1000.
  struct Row {
    mode_t mode;
    uid_t owner;
    FolderTrust package;
    FolderTrust private_to_1000;
  };
  // The rows also fix which reason wins. Type comes before owner: a link of user 1000 is
  // NotAFolder even for the package check. Owner comes before mode: root's 0775 folder is
  // WrongOwner, not OpenToOthers, for user 1000. A private folder may give others nothing at all,
  // so 0750 and 0701 fail without any write bit, and the sticky bit of 01777 does not excuse a
  // package folder that all may write.
  const Row rows[] = {
      {S_IFDIR | 0755, 0, FolderTrust::Trusted, FolderTrust::WrongOwner},
      {S_IFDIR | 0700, 1000, FolderTrust::WrongOwner, FolderTrust::Trusted},
      {S_IFDIR | 0775, 0, FolderTrust::OpenToOthers, FolderTrust::WrongOwner},
      {S_IFDIR | 0757, 0, FolderTrust::OpenToOthers, FolderTrust::WrongOwner},
      {S_IFDIR | 01777, 0, FolderTrust::OpenToOthers, FolderTrust::WrongOwner},
      {S_IFDIR | 0750, 1000, FolderTrust::WrongOwner, FolderTrust::OpenToOthers},
      {S_IFDIR | 0701, 1000, FolderTrust::WrongOwner, FolderTrust::OpenToOthers},
      {S_IFLNK | 0777, 1000, FolderTrust::NotAFolder, FolderTrust::NotAFolder},
      {S_IFREG | 0700, 1000, FolderTrust::NotAFolder, FolderTrust::NotAFolder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << row.mode << " owner " << std::dec << row.owner);
    EXPECT_EQ(judge_package_folder(status(row.mode, row.owner)), row.package);
    EXPECT_EQ(judge_private_folder(status(row.mode, row.owner), 1000), row.private_to_1000);
  }
}

TEST(WebExtensionFolders, HoldExactlyTheModulesOrAreNotUsed) {
  // The values are name, type with mode, owner and size, and both entries agree with kModules for
  // user 1000.
  const FolderEntry first{"first.so", S_IFREG | 0600, 1000, 3};
  const FolderEntry second{"second.so", S_IFREG | 0600, 1000, 4};
  struct Row {
    const char* what;
    std::vector<FolderEntry> entries;
    const char* names;  // in the reason; empty: the folder serves
  };
  // Each refused row has one thing wrong, and first.so is right in all of them, so the reason has
  // to name the other entry. Half a module, for example, is second.so with 2 bytes where kSecond
  // has 4.
  const Row rows[] = {
      {"exactly the modules", {first, second}, ""},
      {"a planted module", {first, second, {"evil.so", S_IFREG | 0600, 1000, 9}}, "evil.so"},
      {"a planted file of another kind",
       {first, {"notes.txt", S_IFREG | 0600, 1000, 1}, second},
       "notes.txt"},
      {"a planted folder", {first, second, {"more", S_IFDIR | 0700, 1000, 0}}, "more"},
      {"a link in place of a module", {first, {"second.so", S_IFLNK | 0777, 1000, 4}}, "second.so"},
      {"a module of someone else's", {first, {"second.so", S_IFREG | 0600, 0, 4}}, "second.so"},
      {"a module others may write", {first, {"second.so", S_IFREG | 0622, 1000, 4}}, "second.so"},
      {"half a module", {first, {"second.so", S_IFREG | 0600, 1000, 2}}, "second.so"},
      {"a missing module", {first}, "second.so"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string reason = foreign_entries(row.entries, kModules, 1000);
    // A folder that serves must give an empty reason; otherwise the reason only has to contain the
    // name, and its wording is free.
    if (*row.names == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(row.names), std::string::npos) << reason;
    }
  }
}

TEST(WebExtensionFolders, StaleOnesAreEarlierRunsAndBuildsOfThisUserOnly) {
  // Type, owner and the whole name must all fit. A bare prefix, a short hexadecimal part, an added
  // ending or a suffix with slashes, which could lead out of the parent folder, rules an entry
  // out.
  const std::vector<FolderEntry> entries = {
      {"web-extensions-a1B2c3", S_IFDIR | 0700, 1000, 0},                   // an earlier run's
      {"web-extensions-Zz0000", S_IFDIR | 0700, 1000, 0},                   // ours, now
      {"web-process-extension-0123456789abcdef", S_IFDIR | 0700, 1000, 0},  // an earlier build's
      {"web-extensions-x9y8z7", S_IFLNK | 0777, 1000, 0},                   // a link
      {"web-extensions-q1w2e3", S_IFDIR | 0700, 0, 0},                      // someone else's
      {"web-extensions-q1w2e3.so", S_IFDIR | 0700, 1000, 0},                // another name
      {"web-extensions-", S_IFDIR | 0700, 1000, 0},
      {"web-extensions-../../x", S_IFDIR | 0700, 1000, 0},
      {"web-process-extension-0123", S_IFDIR | 0700, 1000, 0},
      {"webview", S_IFDIR | 0700, 1000, 0},
      {"web-extensions-b4n5m6", S_IFREG | 0600, 1000, 0},  // a file
  };
  // The last argument names the folder in use now, which is left out although it fits the pattern.
  // The result keeps the order of the entries.
  EXPECT_EQ(stale_folder_candidates(entries, 1000, "web-extensions-Zz0000"),
            (std::vector<std::string>{"web-extensions-a1B2c3",
                                      "web-process-extension-0123456789abcdef"}));
}

// Written fresh at each start into a private folder that holds exactly the
// modules; a folder another instance still holds stays, and goes once it
// is let go; stale folders go, whatever they hold, and links are not
// followed. Under umask 000 as under any other.
TEST(WebExtensionFolders, PrivateFoldersAreFreshPerRunAndOutliveNoRunningInstance) {
  testing::TempDir cache;
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // ASSERT could leave the test.
  const mode_t before = umask(0);
  auto first = write_private_web_extensions(cache.path() / "app", kModules);
  umask(before);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->path().parent_path(), cache.path() / "app");
  EXPECT_EQ(mode_of(cache.path() / "app"), 0700U);
  EXPECT_EQ(mode_of(first->path()), 0700U);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(first->path())) {
    names.insert(entry.path().filename().string());
    EXPECT_EQ(mode_of(entry.path()), 0600U) << entry.path();
  }
  EXPECT_EQ(names, (std::set<std::string>{"first.so", "second.so"}));
  EXPECT_EQ(contents(first->path() / "second.so"), std::vector<std::uint8_t>({4, 5, 6, 7}));

  // Leftovers: an earlier build's folder with a planted module, an earlier
  // run's, and a link named like one whose target must stay as it is.
  const fs::path build_folder = cache.path() / "app" / "web-process-extension-0123456789abcdef";
  const fs::path run_folder = cache.path() / "app" / "web-extensions-OLD123";
  const fs::path elsewhere = cache.path() / "elsewhere";
  for (const fs::path& folder : {build_folder, run_folder, elsewhere}) {
    fs::create_directories(folder);
    write_file(folder / "planted.so", "planted");
  }
  // The name fits the pattern of an earlier run's folder, so only its being a link spares it.
  fs::create_directory_symlink(elsewhere, cache.path() / "app" / "web-extensions-LNK123");

  // One call does both jobs: it writes a new folder and sweeps the leftovers beside it. first is
  // still alive here, so its folder has to survive.
  auto second = write_private_web_extensions(cache.path() / "app", kModules);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(second->path(), first->path());
  EXPECT_TRUE(fs::exists(first->path() / "first.so")) << "removed while its instance runs";
  EXPECT_FALSE(fs::exists(build_folder));
  EXPECT_FALSE(fs::exists(run_folder));
  EXPECT_TRUE(fs::is_symlink(cache.path() / "app" / "web-extensions-LNK123"));
  EXPECT_TRUE(fs::exists(elsewhere / "planted.so"));

  // Copied now, because after the move below first->path() names the second folder.
  const fs::path let_go = first->path();
  // Move assignment makes first give up its own folder and hold the second one, so the third call
  // must remove the former and leave the latter.
  first.value() = std::move(*second);  // the first instance ends
  auto third = write_private_web_extensions(cache.path() / "app", kModules);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_FALSE(fs::exists(let_go));
  EXPECT_TRUE(fs::exists(first->path()));
}

TEST(WebExtensionFolders, APrivateParentMustBeThisUsersOwnFolder) {
  testing::TempDir cache;
  fs::create_directories(cache.path() / "real");
  fs::create_directory_symlink(cache.path() / "real", cache.path() / "link");
  EXPECT_FALSE(write_private_web_extensions(cache.path() / "link", kModules).has_value());
  // Still empty: nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(cache.path() / "real"));
  // Giving a folder to another user takes root, so this part runs only there.
  if (geteuid() == 0) {
    fs::create_directories(cache.path() / "nobodys");
    ASSERT_EQ(chown((cache.path() / "nobodys").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(write_private_web_extensions(cache.path() / "nobodys", kModules).has_value());
  }
}

// A package's folder as root leaves it, beside the test's own executable
// (root's all the way down where the tests run as root, as in CI).
class PackageFolder : public ::testing::Test {
 protected:
  // If an ASSERT fails here, the test body is skipped but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0U) << "a package's folder is root's: run as root";
    // The check looks at the folder above as well, so where this one is made matters. mkdtemp
    // replaces the X's in place, which is why the string is not const and is copied to root_ only
    // afterwards.
    std::string made =
        (fs::read_symlink("/proc/self/exe").parent_path() / "package-XXXXXX").string();
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    root_ = made;
    // mkdtemp creates the folder as 0700. Modes are set with chmod here and below because those of
    // newly created files and folders depend on the umask.
    chmod(root_.c_str(), 0755);
    folder_ = root_ / "web-extensions";
    fs::create_directory(folder_);
    chmod(folder_.c_str(), 0755);
    for (const auto& module : kModules) {
      std::ofstream(folder_ / std::string(module.file_name), std::ios::binary)
          .write(reinterpret_cast<const char*>(module.image.data()),
                 static_cast<std::streamsize>(module.image.size()));
      chmod((folder_ / std::string(module.file_name)).c_str(), 0644);
    }
  }
  void TearDown() override {
    // With an error code remove_all reports failure instead of throwing; if SetUp stopped early,
    // root_ is empty and nothing is removed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The package's top folder, whose owner one row changes; folder_ inside it is the one checked.
  fs::path root_;
  fs::path folder_;
};

TEST_F(PackageFolder, IsUsedOnlyWhenRootsAndExactlyTheExecutablesModules) {
  {
    // The untouched folder must pass first, or the refusals below would prove nothing.
    const auto checked = check_package_web_extensions(folder_, kModules);
    EXPECT_TRUE(checked.has_value()) << checked.error();
  }
  // The rows share one folder, so each mend must undo its spoil completely.
  struct Row {
    const char* what;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const fs::path second = folder_ / "second.so";
  // The second row keeps the length at 4 bytes and changes only the last from 7 to 8, so name,
  // size, owner and mode still fit and only comparing the bytes can tell.
  const Row rows[] = {
      {"a planted module", [&] { write_file(folder_ / "planted.so", "x"); },
       [&] { fs::remove(folder_ / "planted.so"); }},
      {"a module not the executable's", [&] { write_file(second, "\x04\x05\x06\x08"); },
       [&] { write_file(second, "\x04\x05\x06\x07"); }},
      {"a module others may write", [&] { chmod(second.c_str(), 0666); },
       [&] { chmod(second.c_str(), 0644); }},
      {"a module of a user's", [&] { (void)!chown(second.c_str(), 65534, 0); },
       [&] { (void)!chown(second.c_str(), 0, 0); }},
      {"a folder others may write", [&] { chmod(folder_.c_str(), 0777); },
       [&] { chmod(folder_.c_str(), 0755); }},
      {"a folder above of a user's", [&] { (void)!chown(root_.c_str(), 65534, 0); },
       [&] { (void)!chown(root_.c_str(), 0, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.spoil();
    EXPECT_FALSE(check_package_web_extensions(folder_, kModules).has_value());
    row.mend();
    // Passing again shows that the refusal came from this row's change, and that the next row
    // starts from a good folder.
    const auto mended = check_package_web_extensions(folder_, kModules);
    EXPECT_TRUE(mended.has_value()) << mended.error();
  }
  // Reached through a link: not the package's folder.
  fs::create_directory_symlink(folder_, root_ / "link");
  // folder_ itself has just passed, so the link is the only ground for refusal.
  EXPECT_FALSE(check_package_web_extensions(root_ / "link", kModules).has_value());
}

// The set the tests link: the app's modules, whole, and the test's own.
TEST(WebExtensionSet, HoldsWholeModulesUnderTheirNames) {
  std::set<std::string_view> names;
  for (const auto& module : web_extension_modules()) {
    names.insert(module.file_name);
    // An ASSERT, because the comparison below reads the first 4 bytes and needs them to exist.
    ASSERT_GT(module.image.size(), 1000U) << module.file_name;
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape.
    EXPECT_TRUE(std::equal(module.image.begin(), module.image.begin() + 4,
                           "\x7f"
                           "ELF"))
        << module.file_name;
  }
  EXPECT_EQ(names,
            (std::set<std::string_view>{"quillmark-page-bytes.so", "quillmark-navigation-guard.so",
                                        "quillmark-renderer-stand-in.so"}));
}

}  // namespace
}  // namespace quillmark
