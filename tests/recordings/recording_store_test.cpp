/*
 * Runs the store's operations against real folders in a temporary data directory and checks both
 * their answers and what is left on disk. Spool files of chosen sizes stand in for captured audio,
 * and a RecordingLock held in an inner block stands in for a running capture. Leaving that block
 * releases the lock, so the same folders can then be checked as no longer running. Names and locks
 * decide the outcome: an id is a folder's name, and a held lock keeps listing, removal and
 * claiming away from it.
 */
#include "recordings/recording_store.hpp"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

#include "common/page_texts.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings_fixture.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;

// The store on its own: a root over a temporary data folder, no capture.
class Store : public ::testing::Test {
 protected:
  fs::path dir() const { return temp_.path() / kRecordingsFolderName; }
  fs::path folder(const std::string& id) const { return dir() / id; }

  // Declaration order matters: data_ is built from temp_'s path and root_ from data_, so each must
  // come after what it uses.
  testing::TempDir temp_;
  testing::FixedLocalDataDir data_{temp_.path()};
  RecordingsRoot root_{data_};
};

// Permission bits only, with the file type masked off. If stat fails, the test is marked failed
// and the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777U;
}

TEST_F(Store, ListingLeavesALockedRecordingAloneAndClearsShortOnes) {
  // Sizes are samples times four bytes: 4 * 16000 is one second at 16 kHz, 4 * 100 only 6.25 ms.
  write_bytes(mic_spool_path(folder("100")), 4 * 16000);  // one second: listed
  write_bytes(mic_spool_path(folder("200")), 4 * 100);    // too short: removed
  write_bytes(mic_spool_path(folder("300")), 4 * 100);    // too short, but running
  write_bytes(mic_spool_path(folder("400")), 4 * 16000);  // long enough, but running
  {
    auto running = RecordingLock::take(folder("300"));
    auto also_running = RecordingLock::take(folder("400"));
    ASSERT_TRUE(running && also_running);
    const auto listed = list_recordings(root_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ((*listed)[0].id, "100");
    EXPECT_FALSE(fs::exists(folder("200")));
    EXPECT_TRUE(fs::exists(mic_spool_path(folder("300"))));
    EXPECT_EQ(remove_recording(root_, "400").error(), kRecordingStillRunning);
    EXPECT_EQ(claim_recording(root_, "300").error(), kRecordingStillRunning);
  }
  // With both locks released, the same listing now judges 300 and 400 by length alone.
  const auto after = list_recordings(root_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 2U);  // 100 and 400; 300 was too short
  EXPECT_FALSE(fs::exists(folder("300")));
}

TEST_F(Store, IdsAreCheckedBeforeAnyPathIsBuilt) {
  fs::create_directories(folder("42"));
  fs::create_directories(temp_.path() / "outside");
  // Several of these would slip past a lenient number parser: "4 2" could be read as 4, "+42" as
  // the existing 42, and the 21 digits exceed 64 bits.
  for (const char* id : {"", "abc", "4 2", "../outside", "123456789012345678901", "-1", "+42"}) {
    EXPECT_EQ(resolve_recording(root_, id).error(), kUnknownRecording) << id;
    EXPECT_EQ(remove_recording(root_, id).error(), kUnknownRecording) << id;
  }
  // Joined unchecked to the recordings directory, "../outside" would name this sibling folder, so
  // its survival shows that nothing was removed through it.
  EXPECT_TRUE(fs::exists(temp_.path() / "outside"));
  EXPECT_EQ(resolve_recording(root_, "42").value(), folder("42"));
  // Well-formed but absent: a different answer from a malformed id.
  EXPECT_EQ(resolve_recording(root_, "43").error(), kRecordingGone);
}

TEST_F(Store, ANewRecordingIsLockedUntilLetGoAndThenRemovable) {
  std::string id;
  {
    // The result owns the lock, so it must go out of scope before the removal below can succeed.
    auto created = create_recording(root_);
    ASSERT_TRUE(created);
    id = created->id;
    EXPECT_EQ(created->folder, folder(id));
    EXPECT_TRUE(RecordingLock::held(created->folder));
    write_bytes(meeting_wav_path(created->folder), 100);
    EXPECT_EQ(remove_recording(root_, id).error(), kRecordingStillRunning);
  }
  EXPECT_TRUE(remove_recording(root_, id));
  EXPECT_FALSE(fs::exists(folder(id)));
  EXPECT_EQ(remove_recording(root_, id).error(), kRecordingGone);
}

// A start never lands in an existing folder, whether another start took its
// millisecond or the clock stepped back onto an old recording's: it takes the
// next millisecond that is free.
TEST_F(Store, NewRecordingsNeverReuseAFolder) {
  auto first = create_recording(root_);
  ASSERT_TRUE(first);
  const std::uint64_t start = std::stoull(first->id);
  std::set<std::string> taken{first->id};
  // Fills the 40 milliseconds after the first start, so starts that follow quickly meet occupied
  // names.
  for (std::uint64_t ms = start + 1; ms <= start + 40; ++ms) {
    write_bytes(mic_spool_path(folder(std::to_string(ms))), 4);
    taken.insert(std::to_string(ms));
  }
  // Keeps the new recordings alive, and so locked, until the test ends.
  std::vector<NewRecording> made;
  for (int i = 0; i < 5; ++i) {
    auto next = create_recording(root_);
    ASSERT_TRUE(next);
    EXPECT_FALSE(taken.contains(next->id)) << next->id;
    // Holds either way: a clock still inside the block must skip past it, and a later clock is
    // beyond it already.
    EXPECT_GT(std::stoull(next->id), start + 40);
    EXPECT_EQ(next->folder, folder(next->id));
    taken.insert(next->id);
    made.push_back(std::move(*next));
  }
  for (std::uint64_t ms = start + 1; ms <= start + 40; ++ms) {
    EXPECT_EQ(fs::file_size(mic_spool_path(folder(std::to_string(ms)))), 4U) << "untouched";
  }
}

// Folders 0700, files 0600, however much the umask lets through. A
// recordings directory of an earlier version is made private too.
TEST_F(Store, RecordingsAreTheOwnersAlone) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms(0755));
  for (const ::mode_t umask : {::mode_t{0}, ::mode_t{022}, ::mode_t{077}}) {
    SCOPED_TRACE(umask);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const ::mode_t before = ::umask(umask);
    auto created = create_recording(root_);
    ::umask(before);
    ASSERT_TRUE(created);
    EXPECT_EQ(mode_of(dir()), 0700U);
    EXPECT_EQ(mode_of(created->folder), 0700U);
    // The lock file exists here because `created` still holds the lock.
    EXPECT_EQ(mode_of(recording_lock_path(created->folder)), 0600U);
  }
}

TEST(StoreWithoutDataFolder, EveryOperationAnswersUnknownPath) {
  const testing::FixedLocalDataDir nowhere(std::nullopt);
  const RecordingsRoot root(nowhere);
  EXPECT_EQ(root.dir().error(), kUnknownPath);
  EXPECT_EQ(list_recordings(root).error(), kUnknownPath);
  // "1" is a valid id, so the error comes from the missing data folder and not from the id check.
  EXPECT_EQ(resolve_recording(root, "1").error(), kUnknownPath);
  EXPECT_EQ(create_recording(root).error(), kUnknownPath);
}

}  // namespace
}  // namespace quillmark
