#include "recordings/recording_lock.hpp"

#include <gtest/gtest.h>

#include "recordings/recording_layout.hpp"
#include "recordings_fixture.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using Refusal = RecordingLock::Refusal;

// Two takes in one process are two holders, exactly as in two processes
// (the lock belongs to the open file, not to the process): what these tests
// show holds between processes too, which the end-to-end tests check.
TEST(RecordingLock, OneHolderAtATimeAndTheFileOnlyWhileHeld) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "1765800000000";
  fs::create_directories(folder);
  EXPECT_FALSE(RecordingLock::held(folder));
  {
    auto first = RecordingLock::take(folder);
    ASSERT_TRUE(first);
    EXPECT_TRUE(RecordingLock::held(folder));
    EXPECT_TRUE(fs::exists(recording_lock_path(folder)));
    auto second = RecordingLock::take(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().why, Refusal::Held);
    // A move hands the lock over without letting go.
    RecordingLock moved = std::move(*first);
    EXPECT_TRUE(RecordingLock::held(folder));
  }
  EXPECT_FALSE(RecordingLock::held(folder));
  EXPECT_FALSE(fs::exists(recording_lock_path(folder)));
  EXPECT_TRUE(RecordingLock::take(folder));
}

TEST(RecordingLock, AFolderThatIsNotThereIsGone) {
  testing::TempDir dir;
  const auto lock = RecordingLock::take(dir.path() / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().why, Refusal::Gone);
  EXPECT_FALSE(RecordingLock::held(dir.path() / "missing"));
}

TEST(RecordingLock, RemovingTheFolderTakesEverythingAndLetsGo) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "42";
  testing::write_bytes(mic_spool_path(folder), 400);
  testing::write_bytes(folder / "nested" / "file", 4);
  auto lock = RecordingLock::take(folder);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->remove_folder());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillmark
