// What WebKit's processes may touch: only this build's modules are loaded
// into them, a web process that runs hostile code cannot change the user's
// recording through the bytes it was handed, and what the web view writes
// is the user's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/shell/webkitgtk/page_bytes_channel.hpp"
#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

std::vector<char> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Modules planted where a module folder of an earlier run or build was, and
// the folder of an instance still running, are there before the window
// starts. Its web processes load exactly this build's modules, from a
// folder of their own; the stale folders go, the running one's stays.
TEST(ShellWebProcessTrust, OnlyThisBuildsModulesAreLoaded) {
  const std::vector<std::string> stale = {"web-process-extension-0123456789abcdef",
                                          "web-extensions-OLD123"};
  const std::string running = "web-extensions-RUN123";
  int running_lock = -1;
  ShellHarness h(
      command_table(), nullptr, OpenMain::Yes, {.before_start = [&](const fs::path& scratch) {
        const fs::path cache = scratch / "cache";
        for (const std::string& name : {stale[0], stale[1], running}) {
          fs::create_directories(cache / name);
          fs::copy_file(QM_PLANTED_MODULE, cache / name / "quillmark-planted.so");
        }
        fs::permissions(cache, fs::perms::owner_all, fs::perm_options::replace);
        running_lock = open((cache / running).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(flock(running_lock, LOCK_EX | LOCK_NB), 0);
      }});
  EXPECT_EQ(h.js("return typeof window.__plantedModuleLoaded").json, R"("undefined")");
  EXPECT_EQ(h.js("return typeof window.__rendererStandInAttack").json, R"("function")");

  const fs::path cache = h.scratch() / "cache";
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(cache / name)) << name;
  EXPECT_TRUE(fs::exists(cache / running / "quillmark-planted.so"));
  close(running_lock);
  std::vector<fs::path> in_use;
  for (const auto& entry : fs::directory_iterator(cache)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("web-extensions-") && name != running) in_use.push_back(entry.path());
  }
  ASSERT_EQ(in_use.size(), 1U);
  EXPECT_EQ(mode_of(in_use[0]) & 077, 0U);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(in_use[0]))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{"quillmark-page-bytes.so", "quillmark-navigation-guard.so",
                                   "quillmark-renderer-stand-in.so"}));
}

// The test set's stand-in for a compromised renderer holds the byte answer
// the window sent and tries everything a process can do with a descriptor:
// the user's file keeps its bytes and its mode.
TEST(ShellWebProcessTrust, ACompromisedRendererCannotChangeTheUsersRecording) {
  ShellHarness h;
  const fs::path wav = h.scratch() / "meeting.wav";
  {
    std::ofstream out(wav, std::ios::binary);
    for (std::size_t i = 0; i < 3'000'000; ++i) out.put(static_cast<char>(i * 7 + 3));
  }
  fs::permissions(wav, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const auto before = contents(wav);

  bool answered = false;
  std::optional<std::string> token;
  send_bytes_to_page(h.view(), SealedCopy::of(ByteResult(*ReadOnlyFile::open(wav))), h.hosted(""),
                     [&](std::optional<std::string> taken) {
                       token = std::move(taken);
                       answered = true;
                     });
  ASSERT_TRUE(ShellHarness::wait_until([&] { return answered; }));
  ASSERT_TRUE(token.has_value()) << "the web process did not take the bytes";

  const JsResult report =
      h.js("return JSON.parse(__rendererStandInAttack(" + std::to_string(before.size()) + "));");
  ASSERT_TRUE(report.ok) << report.json;
  const auto attack = nlohmann::json::parse(report.json);
  EXPECT_GE(attack["found"].get<int>(), 1) << "the stand-in found no descriptor of the answer";
  for (const auto& change : attack["changed"]) {
    EXPECT_NE(change, "write");
    EXPECT_NE(change, "truncate");
    EXPECT_NE(change, "mmap-write");
    EXPECT_NE(change, "reopened-write");
    EXPECT_NE(change, "reopened-truncate");
  }
  EXPECT_TRUE(contents(wav) == before) << "the user's file was changed";
  EXPECT_EQ(mode_of(wav), 0600U);
}

// Started under umask 000, the web view stores what a page keeps: every
// folder of its data and cache is 0700, every file 0600.
TEST(ShellWebProcessTrust, TheWebViewsFilesArePrivateUnderAnOpenUmask) {
  const mode_t before = umask(0);
  ShellHarness h;
  const JsResult stored = h.js(
      "localStorage.setItem('kept', 'yes');"
      "const db = await new Promise((resolve, reject) => {"
      "  const open = indexedDB.open('notes', 1);"
      "  open.onupgradeneeded = () => open.result.createObjectStore('notes');"
      "  open.onsuccess = () => resolve(open.result); open.onerror = () => reject(open.error); });"
      "await new Promise((resolve, reject) => {"
      "  const tx = db.transaction('notes', 'readwrite');"
      "  tx.objectStore('notes').put('a meeting', 'one');"
      "  tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });"
      "return true;");
  ASSERT_TRUE(stored.ok) << stored.json;
  const auto walk = [&](const std::function<void(const fs::path&, const fs::file_status&)>& see) {
    for (const fs::path& top : {h.scratch() / "webdata", h.scratch() / "cache"}) {
      see(top, fs::symlink_status(top));
      for (const auto& entry : fs::recursive_directory_iterator(top))
        see(entry.path(), entry.symlink_status());
    }
  };
  const auto files = [&] {
    std::size_t count = 0;
    walk([&](const fs::path&, const fs::file_status& s) { count += fs::is_regular_file(s); });
    return count;
  };
  ASSERT_TRUE(ShellHarness::wait_until([&] { return files() >= 3; }, std::chrono::seconds(20)));
  ShellHarness::spin_for(std::chrono::milliseconds(500));
  walk([](const fs::path& path, const fs::file_status& s) {
    if (fs::is_directory(s)) {
      EXPECT_EQ(mode_of(path), 0700U) << path;
    } else if (fs::is_regular_file(s)) {
      EXPECT_EQ(mode_of(path), 0600U) << path;
    }
  });
  umask(before);
}

}  // namespace
}  // namespace quillmark::testing
