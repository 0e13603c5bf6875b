// What another program (or another local user, before the recordings were
// private) can plant among the recordings: links and FIFOs in place of
// recording folders and of the files inside them. Listing, finishing and
// deleting each must leave whatever a link points at exactly as it was, and
// none of them may hang on a FIFO.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/page_texts.hpp"
#include "recordings/leftovers.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/recording_store.hpp"
#include "recordings_fixture.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;
using testing::write_samples;

// Ends the test binary if a call does not answer: a FIFO opened for reading
// would otherwise wait for a writer for ever. Not a time limit on the work.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!woken_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
      std::fprintf(stderr, "no answer from %s: it blocks\n", what_.c_str());
      std::_Exit(1);
    }
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

// Everything under `root`, as it stands: each entry's kind and bytes (a
// file), target (a link). Links are not followed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string key = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      seen[key] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      const auto bytes = read_bytes(it->path());
      seen[key] = "file:" + std::string(bytes.begin(), bytes.end());
    } else if (it->is_directory()) {
      seen[key] = "folder";
    } else {
      seen[key] = "other";
    }
  }
  return seen;
}

std::vector<float> tone(std::size_t samples, float level) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = level * static_cast<float>((i % 40) < 20 ? 1 : -1);
  return out;
}

void write_raw(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void make_fifo(const fs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

class Planted : public ::testing::Test {
 protected:
  void SetUp() override {
    // What links point at: a folder with two seconds of audio, one with
    // less than a second, and a file that must never reach the page.
    write_samples(outside() / "long" / "mic.f32", tone(32000, 0.3F));
    write_samples(outside() / "short" / "mic.f32", tone(100, 0.3F));
    const std::string secret = "a key that must stay where it is";
    write_raw(secret_file(), {secret.begin(), secret.end()});
    fs::create_directories(dir());
  }

 public:
  fs::path dir() const { return temp_.path() / "data" / kRecordingsFolderName; }
  fs::path folder(const std::string& id) const { return dir() / id; }
  fs::path outside() const { return temp_.path() / "outside"; }
  fs::path secret_file() const { return outside() / "secret"; }

 protected:
  // A finish as the command runs it: the lock, then the mix in the folder
  // the lock holds open.
  expected<std::vector<std::uint8_t>, std::string> finish(const std::string& id) {
    const Watchdog watchdog("finish " + id);
    auto lock = claim_recording(root_, id);
    if (!lock) return unexpected(lock.error());
    auto file = mixdown(lock->open_folder());
    if (!file) return unexpected(file.error());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
    EXPECT_EQ(file->read_at(0, bytes).value_or(0), bytes.size());
    return bytes;
  }
  std::vector<std::string> listed_ids() {
    const Watchdog watchdog("list");
    const auto listed = list_recordings(root_);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& entry : listed.value_or(std::vector<UnfinishedRecording>{})) {
      ids.push_back(entry.id);
    }
    return ids;
  }
  expected<void, std::string> remove(const std::string& id) {
    const Watchdog watchdog("delete " + id);
    return remove_recording(root_, id);
  }

  testing::TempDir temp_;
  testing::FixedLocalDataDir data_{temp_.path() / "data"};
  RecordingsRoot root_{data_};
};

// One planted case: how to plant it in the folder of recording "1000", and
// what list, finish and delete answer for that id (empty: success).
struct Plant {
  const char* what;
  std::function<void(const Planted&, const fs::path& folder)> plant;
  bool listed;
  std::string_view finish_answer;  // empty: a WAV
  std::string_view delete_answer;  // empty: null
  std::size_t wav_samples = 0;     // the finished WAV's length
};

TEST_F(Planted, NothingFollowsALinkOrWaitsOnAFifo) {
  const fs::path spool_source = temp_.path() / "spool-source.f32";
  write_samples(spool_source, tone(24000, 0.2F));
  const auto two_seconds = [](const Planted&, const fs::path& f) {
    write_samples(mic_spool_path(f), tone(32000, 0.2F));
  };
  const std::vector<Plant> plants = {
      {"a link to a folder with audio",
       [](const Planted& t, const fs::path& f) {
         fs::create_directory_symlink(t.outside() / "long", f);
       },
       false, kUnknownRecording, kUnknownRecording},
      {"a link to a folder with under a second",
       [](const Planted& t, const fs::path& f) {
         fs::create_directory_symlink(t.outside() / "short", f);
       },
       false, kUnknownRecording, kUnknownRecording},
      {"a link to the data folder's parent",
       [](const Planted& t, const fs::path& f) { fs::create_directory_symlink(t.outside(), f); },
       false, kUnknownRecording, kUnknownRecording},
      {"meeting.wav a link to a secret",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_symlink(t.secret_file(), meeting_wav_path(f));
       },
       true, "", "", 32000},
      {"meeting.wav a FIFO",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         make_fifo(meeting_wav_path(f));
       },
       true, "", "", 32000},
      {"meeting.wav a folder",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_directories(meeting_wav_path(f) / "inner");
       },
       true, "", "", 32000},
      {"meeting.wav.partial a link to a secret",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_symlink(t.secret_file(), meeting_wav_partial_path(f));
       },
       true, "", "", 32000},
      {".lock a link to a secret",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_symlink(t.secret_file(), recording_lock_path(f));
       },
       true, "", "", 32000},
      {".lock a dangling link",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_symlink(t.outside() / "nothing-here", recording_lock_path(f));
       },
       true, "", "", 32000},
      {".lock a FIFO",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         make_fifo(recording_lock_path(f));
       },
       true, "", "", 32000},
      {".lock a folder",
       [&](const Planted& t, const fs::path& f) {
         two_seconds(t, f);
         fs::create_directories(recording_lock_path(f));
       },
       true, "", "", 32000},
      {"mic.f32 a link to audio elsewhere, system.f32 real",
       [&](const Planted& t, const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(t.outside() / "long" / "mic.f32", mic_spool_path(f));
         write_samples(system_spool_path(f), tone(20000, 0.2F));
       },
       true, "", "", 20000},
      {"both spool files links",
       [&](const Planted& t, const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(t.outside() / "long" / "mic.f32", mic_spool_path(f));
         fs::create_symlink(spool_source, system_spool_path(f));
       },
       false, kRecordingGone, kRecordingGone},
      {"mic.f32 a FIFO, system.f32 real",
       [&](const Planted&, const fs::path& f) {
         fs::create_directories(f);
         make_fifo(mic_spool_path(f));
         write_samples(system_spool_path(f), tone(20000, 0.2F));
       },
       true, "", "", 20000},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    const fs::path f = folder("1000");
    p.plant(*this, f);
    const auto outside_before = snapshot(outside());
    const auto spool_before = read_bytes(spool_source);

    const auto ids = listed_ids();
    EXPECT_EQ(ids == std::vector<std::string>{"1000"}, p.listed);
    if (p.listed) {
      const auto wav = finish("1000");
      ASSERT_TRUE(wav) << wav.error();
      EXPECT_EQ(wav->size(), kWavHeaderSize + 2 * p.wav_samples);
      EXPECT_EQ(read_bytes(meeting_wav_path(f)), *wav) << "the answer is the folder's own file";
      EXPECT_EQ(finish("1000").value_or(std::vector<std::uint8_t>{}), *wav) << "a second finish";
      EXPECT_EQ(listed_ids(), std::vector<std::string>{"1000"});
    } else {
      // A listing removes a real folder with no audio; a link, never.
      EXPECT_EQ(finish("1000").error(), p.finish_answer);
    }
    const auto deleted = remove("1000");
    if (p.delete_answer.empty()) {
      EXPECT_TRUE(deleted) << deleted.error();
      EXPECT_FALSE(fs::exists(fs::symlink_status(f)));
    } else {
      EXPECT_EQ(deleted.error(), p.delete_answer);
    }
    EXPECT_EQ(snapshot(outside()), outside_before) << "what a link points at stays as it was";
    EXPECT_EQ(read_bytes(spool_source), spool_before);
  }
}

// A link named like a listed-only id ("+1"): never listed, finished or
// deleted, and the folder it leads to stays whole.
TEST_F(Planted, APlusNamedLinkIsNoRecording) {
  fs::create_directory_symlink(outside() / "short", folder("+1"));
  fs::create_directory_symlink(outside() / "long", folder("+2"));
  const auto before = snapshot(outside());
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_EQ(finish("+1").error(), kUnknownRecording);
  EXPECT_EQ(remove("+2").error(), kUnknownRecording);
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_EQ(snapshot(outside()), before);
  EXPECT_TRUE(fs::is_symlink(folder("+1")));
}

// The recordings directory itself: a link, or another user's folder, is
// not used by any command, and nothing in or behind it changes.
TEST_F(Planted, ARecordingsFolderThatIsNotOwnIsRefused) {
  write_samples(outside() / "long" / "1000" / "mic.f32", tone(100, 0.3F));
  const struct Case {
    const char* what;
    std::function<void(const Planted&)> plant;
  } cases[] = {
      {"a link",
       [](const Planted& t) {
         fs::remove_all(t.dir());
         fs::create_directory_symlink(t.outside() / "long", t.dir());
       }},
      {"owned by nobody",
       [](const Planted& t) {
         write_samples(t.folder("1000") / "mic.f32", tone(100, 0.3F));
         // Runs as root in CI: the folder can be given away.
         ASSERT_EQ(::chown(t.dir().c_str(), 65534, 65534), 0) << "needs root";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    c.plant(*this);
    const auto outside_before = snapshot(outside());
    const auto inside_before = snapshot(temp_.path() / "data");
    const std::string refused = std::string(kRecordingsFolderRefusedPrefix) + dir().string();
    EXPECT_EQ(root_.dir().error(), refused);
    {
      const Watchdog watchdog("list");
      EXPECT_EQ(list_recordings(root_).error(), refused);
    }
    EXPECT_EQ(finish("1000").error(), refused);
    EXPECT_EQ(remove("1000").error(), refused);
    EXPECT_EQ(create_recording(root_).error(), refused);
    EXPECT_EQ(snapshot(outside()), outside_before);
    EXPECT_EQ(snapshot(temp_.path() / "data"), inside_before);
  }
}

// The data folder and the recordings directory are made 0700 whatever the
// umask lets through.
TEST_F(Planted, TheDataFolderIsMadePrivate) {
  const fs::path base = temp_.path() / "fresh" / "parent" / "com.example.app";
  const testing::FixedLocalDataDir data(base);
  const RecordingsRoot root(data);
  const ::mode_t before = ::umask(0);
  const auto made = root.dir();
  ::umask(before);
  ASSERT_TRUE(made) << made.error();
  for (const fs::path& p : {base, base / kRecordingsFolderName}) {
    struct stat info {};
    ASSERT_EQ(::lstat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777U, 0700U) << p;
  }
}

// A mix cut short between renaming the WAV file into place and removing
// its spool files leaves both; the next finish, or listing, removes the
// spool files and a partial WAV file, and answers the same WAV file.
TEST_F(Planted, LeftoversBesideAWholeWavGoUnderTheLock) {
  for (const bool by_listing : {false, true}) {
    SCOPED_TRACE(by_listing ? "listing" : "finish");
    fs::remove_all(dir());
    const fs::path f = folder("1000");
    write_samples(mic_spool_path(f), tone(32000, 0.2F));
    write_samples(system_spool_path(f), tone(24000, 0.1F));
    const auto mic = read_bytes(mic_spool_path(f));
    const auto system = read_bytes(system_spool_path(f));
    const auto wav = finish("1000");
    ASSERT_TRUE(wav) << wav.error();
    // What the cut would have left.
    write_raw(mic_spool_path(f), mic);
    write_bytes(system_spool_path(f), system.size());
    write_bytes(meeting_wav_partial_path(f), 1000);

    if (by_listing) {
      EXPECT_EQ(listed_ids(), std::vector<std::string>{"1000"});
    } else {
      EXPECT_EQ(finish("1000").value_or(std::vector<std::uint8_t>{}), *wav);
    }
    EXPECT_FALSE(fs::exists(mic_spool_path(f)));
    EXPECT_FALSE(fs::exists(system_spool_path(f)));
    EXPECT_FALSE(fs::exists(meeting_wav_partial_path(f)));
    EXPECT_EQ(read_bytes(meeting_wav_path(f)), *wav);
  }
}

// A WAV file whose header does not match its length is not the whole
// recording: the spool files beside it are kept.
TEST_F(Planted, LeftoversStayBesideAWavThatIsNotWhole) {
  const fs::path f = folder("1000");
  write_samples(mic_spool_path(f), tone(32000, 0.2F));
  write_bytes(meeting_wav_path(f), kWavHeaderSize + 2 * 20000);  // a header of zeros
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"1000"});
  ASSERT_TRUE(finish("1000"));
  EXPECT_TRUE(fs::exists(mic_spool_path(f)));
}

// A deletion racing other processes' listings: each may lock the emptied
// folder in the moment between the deletion letting go of its lock and
// removing the folder. The deletion goes on after them; it never answers
// that the folder is not empty.
TEST_F(Planted, ADeleteOutlastsOtherLockers) {
  for (int round = 0; round < 100; ++round) {
    const fs::path f = folder(std::to_string(1000 + round));
    write_samples(mic_spool_path(f), tone(16000, 0.2F));
    std::atomic<bool> stop{false};
    std::thread locker([&] {
      while (!stop.load()) {
        auto lock = RecordingLock::take(f);
        if (!lock && lock.error().why == RecordingLock::Refusal::Gone) break;
      }
    });
    const auto deleted = remove(f.filename().string());
    stop.store(true);
    locker.join();
    if (!deleted) {
      EXPECT_EQ(deleted.error(), kRecordingStillRunning) << "round " << round;
    } else {
      EXPECT_FALSE(fs::exists(f)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quillmark
