#include "recordings/recording_store.hpp"

#include <gtest/gtest.h>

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
  fs::path folder(const std::string& id) const { return temp_.path() / kRecordingsFolderName / id; }

  testing::TempDir temp_;
  testing::FixedLocalDataDir data_{temp_.path()};
  RecordingsRoot root_{data_};
};

TEST_F(Store, ListingLeavesTheRunningRecordingAloneAndClearsShortOnes) {
  write_bytes(mic_spool_path(folder("100")), 4 * 16000);  // one second: listed
  write_bytes(mic_spool_path(folder("200")), 4 * 100);    // too short: removed
  write_bytes(mic_spool_path(folder("300")), 4 * 100);    // too short, but running
  const auto listed = list_recordings(root_, "300");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].id, "100");
  EXPECT_FALSE(fs::exists(folder("200")));
  EXPECT_TRUE(fs::exists(folder("300")));

  const auto without_running = list_recordings(root_, std::nullopt);
  ASSERT_TRUE(without_running);
  EXPECT_EQ(without_running->size(), 1U);
  EXPECT_FALSE(fs::exists(folder("300")));
}

TEST_F(Store, IdsAreCheckedBeforeAnyPathIsBuilt) {
  fs::create_directories(folder("42"));
  fs::create_directories(temp_.path() / "outside");
  for (const char* id : {"", "abc", "4 2", "../outside", "123456789012345678901", "-1", "+42"}) {
    EXPECT_EQ(resolve_recording(root_, id).error(), kUnknownRecording) << id;
    EXPECT_EQ(remove_recording(root_, id).error(), kUnknownRecording) << id;
  }
  EXPECT_TRUE(fs::exists(temp_.path() / "outside"));
  EXPECT_EQ(resolve_recording(root_, "42").value(), folder("42"));
  EXPECT_EQ(resolve_recording(root_, "43").error(), kRecordingGone);
}

TEST_F(Store, CreatedFoldersResolveAndRemoveWithTheirFiles) {
  const auto created = create_recording_folder(root_, "1765812345678");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, folder("1765812345678"));
  write_bytes(meeting_wav_path(*created), 100);
  EXPECT_TRUE(remove_recording(root_, "1765812345678"));
  EXPECT_FALSE(fs::exists(*created));
  EXPECT_EQ(remove_recording(root_, "1765812345678").error(), kRecordingGone);
}

TEST(StoreWithoutDataFolder, EveryOperationAnswersUnknownPath) {
  const testing::FixedLocalDataDir nowhere(std::nullopt);
  const RecordingsRoot root(nowhere);
  EXPECT_EQ(root.dir().error(), kUnknownPath);
  EXPECT_EQ(list_recordings(root, std::nullopt).error(), kUnknownPath);
  EXPECT_EQ(resolve_recording(root, "1").error(), kUnknownPath);
  EXPECT_EQ(create_recording_folder(root, "1").error(), kUnknownPath);
}

}  // namespace
}  // namespace quillmark
