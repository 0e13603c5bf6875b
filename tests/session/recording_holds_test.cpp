// The rule of recording_holds.hpp, through the command surface with the long
// part of stops and finishes on a worker, as the window runs them. The
// worker is kept busy while the other commands arrive, so each check sees
// the mix still pending.
#include "session/recording_holds.hpp"

#include <gtest/gtest.h>

#include <future>

#include "recordings/recordings_fixture.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::is_error;
using testing::is_ok;
using testing::StagedWork;
using testing::TestApp;
using testing::write_samples;

class HeldRecordings : public ::testing::Test {
 protected:
  fs::path folder(const std::string& id) const { return app_.data_dir() / "recordings" / id; }

  // Keeps the worker busy until the returned promise is kept.
  std::promise<void> block_worker() {
    std::promise<void> gate;
    app_.worker().spawn([opened = gate.get_future().share()] { opened.wait(); });
    return gate;
  }

  static BridgeAnswer answered(std::optional<std::future<BridgeAnswer>>& call) {
    EXPECT_TRUE(call.has_value());
    return call->get();
  }

  TestApp app_{command_table(), StagedWork::OnWorker};
};

TEST_F(HeldRecordings, WhileAFinishMixesOthersSeeAConsistentState) {
  write_samples(folder("100") / "mic.f32", std::vector<float>(2 * 16000, 0.2F));
  write_samples(folder("300") / "mic.f32", std::vector<float>(16000, 0.1F));
  write_samples(folder("400") / "mic.f32", std::vector<float>(8000, 0.1F));  // half a second

  auto gate = block_worker();
  auto finish = app_.call_async("finish_recording", R"({"id":"100"})");
  auto short_finish = app_.call_async("finish_recording", R"({"id":"400"})");

  // Listed while it is mixed; the short one held is neither listed nor removed.
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"),
                    R"([{"id":"100","startedAt":100,"seconds":2},)"
                    R"({"id":"300","startedAt":300,"seconds":1}])"));
  EXPECT_TRUE(fs::exists(folder("400") / "mic.f32"));
  EXPECT_TRUE(is_error(app_.call("delete_recording", R"({"id":"100"})"), kRecordingBeingMixed));
  EXPECT_TRUE(fs::exists(folder("100") / "mic.f32"));
  // Another recording is deleted as ever; a capture starts as ever.
  EXPECT_TRUE(is_ok(app_.call("delete_recording", R"({"id":"300"})"), "null"));
  const auto started = app_.call("start_audio_capture");
  ASSERT_TRUE(started.answer && started.answer->kind == BridgeAnswer::Kind::Ok);
  // A second finish of the same recording waits for the first.
  auto again = app_.call_async("finish_recording", R"({"id":"100"})");

  gate.set_value();
  const BridgeAnswer first = answered(finish);
  ASSERT_EQ(first.kind, BridgeAnswer::Kind::Ok) << first.body;
  EXPECT_EQ(first.body.rfind("[82,73,70,70,", 0), 0U);
  const BridgeAnswer second = answered(again);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(answered(short_finish).kind, BridgeAnswer::Kind::Ok);
  EXPECT_FALSE(app_.holds().is_held("100"));

  // Released: the usual rules again.
  EXPECT_TRUE(is_ok(app_.call("delete_recording", R"({"id":"100"})"), "null"));
  EXPECT_TRUE(is_error(app_.call("stop_audio_capture"), kNoAudioCaptured));
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
  EXPECT_FALSE(fs::exists(folder("400")));
}

TEST_F(HeldRecordings, AStoppedRecordingIsHeldUntilItsStopAnswers) {
  // No audio devices: the capture writes nothing, and its folder is as short
  // as a folder gets.
  const auto started = app_.call("start_audio_capture");
  ASSERT_TRUE(started.answer && started.answer->kind == BridgeAnswer::Kind::Ok);
  const std::string id = started.answer->body.substr(1, started.answer->body.size() - 2);

  auto gate = block_worker();
  auto stop = app_.call_async("stop_audio_capture");
  // No longer running the moment the stop is taken...
  EXPECT_EQ(app_.call("get_audio_capture_status").answer->body.find(R"("recording":false)"), 1U);
  EXPECT_TRUE(is_error(app_.call("stop_audio_capture"), kNoCaptureInProgress));
  // ...yet a listing leaves its folder alone, and it cannot be deleted.
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
  EXPECT_TRUE(fs::is_directory(folder(id)));
  EXPECT_TRUE(
      is_error(app_.call("delete_recording", R"({"id":")" + id + "\"}"), kRecordingBeingMixed));

  gate.set_value();
  const BridgeAnswer stopped = answered(stop);
  EXPECT_EQ(stopped.kind, BridgeAnswer::Kind::Error);
  EXPECT_EQ(stopped.body, kNoAudioCaptured);
  EXPECT_TRUE(is_ok(app_.call("list_unfinished_recordings"), "[]"));
  EXPECT_FALSE(fs::exists(folder(id)));
}

TEST_F(HeldRecordings, AFinishWaitingOnADeletionAnswersThatTheRecordingIsGone) {
  write_samples(folder("500") / "mic.f32", std::vector<float>(16000, 0.1F));
  std::optional<RecordingHolds::Hold> deleting = app_.holds().try_hold("500");
  ASSERT_TRUE(deleting.has_value());
  auto finish = app_.call_async("finish_recording", R"({"id":"500"})");
  fs::remove_all(folder("500"));
  deleting.reset();
  EXPECT_EQ(answered(finish).body, kRecordingGone);
}

}  // namespace
}  // namespace quillmark
