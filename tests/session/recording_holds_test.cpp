// The rule of recording_holds.hpp, through the command surface with the long
// part of stops and finishes on a worker, as the window runs them. The
// worker is kept busy while the other commands arrive, so each check sees
// the mix still pending.
#include "session/recording_holds.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <random>
#include <thread>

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

  // A call's answer, or a failure once it is clearly overdue: a finish that
  // waits for a holder who can never let go must fail the test, not hang it.
  BridgeAnswer answered(std::optional<std::future<BridgeAnswer>>& call) {
    if (!call.has_value()) {
      ADD_FAILURE() << "the call was declined";
      return {BridgeAnswer::Kind::Error, "declined"};
    }
    // Behind a stuck call on the one worker nothing more answers: no second wait.
    if (call->wait_for(stuck_ ? std::chrono::seconds(0) : kAnswerBound) !=
        std::future_status::ready) {
      ADD_FAILURE() << (stuck_ ? std::string("no answer behind the stuck call")
                               : "no answer within " + std::to_string(kAnswerBound.count()) + " s");
      stuck_ = true;
      return {BridgeAnswer::Kind::Error, "no answer"};
    }
    return call->get();
  }

  ~HeldRecordings() override {
    // A worker stuck for good would hang the app's destruction, which joins
    // it: the app is left behind instead, so the failure is reported.
    if (stuck_) static_cast<void>(owned_.release());
  }

  static constexpr std::chrono::seconds kAnswerBound{15};
  bool stuck_ = false;
  std::unique_ptr<TestApp> owned_ =
      std::make_unique<TestApp>(command_table(), StagedWork::OnWorker);
  TestApp& app_ = *owned_;
};

// hold() raced: stops and finishes of the same recordings, from several
// threads at once, each holding while it checks that it is the only holder
// and that the holds say so; try_hold and is_held from others meanwhile.
TEST(RecordingHoldsRace, OneHolderAtATimeAndEveryHolderSeen) {
  RecordingHolds holds;
  constexpr int kIds = 2;
  std::atomic<int> holders[kIds] = {};
  std::atomic<long> takes{0};
  std::atomic<long> doubles{0};
  std::atomic<long> unseen{0};
  std::atomic<long> stolen{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  auto racer = [&](int seed) {
    for (int round = seed; std::chrono::steady_clock::now() < until; ++round) {
      const int which = round % kIds;
      const std::string id = std::to_string(100 + which);
      if (round % 5 == 0) {
        // A deletion: only if nobody holds it.
        if (auto hold = holds.try_hold(id)) {
          if (holders[which].fetch_add(1) != 0) stolen.fetch_add(1);
          std::this_thread::yield();
          holders[which].fetch_sub(1);
        }
        continue;
      }
      const auto hold = holds.hold(id);
      takes.fetch_add(1);
      if (holders[which].fetch_add(1) != 0) doubles.fetch_add(1);
      std::this_thread::yield();
      if (!holds.is_held(id)) unseen.fetch_add(1);
      holders[which].fetch_sub(1);
    }
  };
  std::vector<std::thread> racers;
  for (int t = 0; t < 4; ++t) racers.emplace_back(racer, t);
  for (auto& thread : racers) thread.join();
  EXPECT_EQ(doubles.load(), 0) << "two holders at once in " << takes.load() << " holds";
  EXPECT_EQ(stolen.load(), 0) << "a try_hold beside a holder";
  EXPECT_EQ(unseen.load(), 0) << "a holder the holds did not show";
  EXPECT_GT(takes.load(), 10);
  EXPECT_TRUE(holds.held().empty());
}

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

// Stops, finishes, listings and deletions in random order, with the mixes on
// the worker: whatever the order, a finish answers the recording's WAV file
// or that it is gone (after a deletion that answered null), a recording
// nobody deleted ends mixed with nothing lost, and nothing answers an error
// that the order alone would explain.
TEST_F(HeldRecordings, RacedStopsFinishesListingsAndDeletionsLoseNothing) {
  const std::vector<float> speech(16000, 0.25F);  // one second: listed
  const std::vector<float> blip(8000, 0.1F);      // half a second: listings remove it
  write_samples(folder("1") / "mic.f32", speech);
  write_samples(folder("2") / "mic.f32", blip);
  auto first = app_.call_async("finish_recording", R"({"id":"1"})");
  auto short_first = app_.call_async("finish_recording", R"({"id":"2"})");
  const std::string whole = answered(first).body;
  const std::string short_one = answered(short_first).body;
  ASSERT_EQ(whole.rfind("[82,73,70,70,", 0), 0U);
  ASSERT_EQ(short_one.rfind("[82,73,70,70,", 0), 0U);

  std::mt19937 random(2812);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  // At least three rounds however slow the build (a sanitizer), more while time allows.
  for (; rounds < 200 && (rounds < 3 || std::chrono::steady_clock::now() < until); ++rounds) {
    const std::string id = std::to_string(1000 + rounds);
    const std::string short_id = std::to_string(5000 + rounds);
    write_samples(folder(id) / "mic.f32", speech);
    write_samples(folder(short_id) / "mic.f32", blip);
    const std::string arg = R"({"id":")" + id + "\"}";
    const std::string short_arg = R"({"id":")" + short_id + "\"}";

    // Each finish with what may answer it besides the WAV file: that the
    // recording is gone, once a deletion (or for the short one a listing)
    // came before it.
    struct Pending {
      std::optional<std::future<BridgeAnswer>> answer;
      bool may_be_gone;
    };
    std::vector<Pending> finishes;
    std::vector<Pending> short_finishes;
    bool deleted = false;
    bool listed = false;
    for (int step = 0; step < 8; ++step) {
      switch (random() % 5) {
        case 0:
          finishes.push_back({app_.call_async("finish_recording", arg), deleted});
          break;
        case 1:
          short_finishes.push_back({app_.call_async("finish_recording", short_arg), listed});
          break;
        case 2:
          ASSERT_TRUE(app_.call("list_unfinished_recordings").answer);
          listed = true;
          break;
        case 3: {
          const auto answer = app_.call("delete_recording", arg).answer;
          ASSERT_TRUE(answer);
          if (answer->kind == BridgeAnswer::Kind::Ok) {
            deleted = true;
          } else {
            EXPECT_TRUE(answer->body == kRecordingBeingMixed || answer->body == kRecordingGone)
                << answer->body;
          }
          break;
        }
        default: {
          const auto started = app_.call("start_audio_capture").answer;
          ASSERT_TRUE(started && started->kind == BridgeAnswer::Kind::Ok);
          auto stop = app_.call_async("stop_audio_capture");
          EXPECT_EQ(answered(stop).body, kNoAudioCaptured);
          if (stuck_) return;
        }
      }
    }
    for (auto& [finish, may_be_gone] : finishes) {
      const BridgeAnswer got = answered(finish);
      if (got.body == whole) continue;
      EXPECT_TRUE(may_be_gone && got.body == kRecordingGone)
          << "round " << rounds << ": " << got.body.substr(0, 80);
    }
    for (auto& [finish, may_be_gone] : short_finishes) {
      const BridgeAnswer got = answered(finish);
      if (got.body == short_one) continue;
      EXPECT_TRUE(may_be_gone && got.body == kRecordingGone)
          << "round " << rounds << ": " << got.body.substr(0, 80);
    }
    if (stuck_) return;
    app_.worker().wait_idle();
    if (deleted) {
      EXPECT_FALSE(fs::exists(folder(id))) << "round " << rounds;
    } else if (!finishes.empty()) {
      EXPECT_FALSE(fs::exists(folder(id) / "mic.f32")) << "round " << rounds;
      EXPECT_TRUE(fs::exists(folder(id) / "meeting.wav")) << "round " << rounds;
    } else {
      EXPECT_TRUE(fs::exists(folder(id) / "mic.f32")) << "round " << rounds;
    }
    if (HasFailure()) break;
  }
  std::printf("%d rounds\n", rounds);
}

// The holder of a recording lets go while another finish of it still waits
// on the worker; a third finish that comes just then must line up behind the
// waiting one, not hold the recording from behind it on the same worker.
TEST_F(HeldRecordings, AFinishAfterTheHolderLetGoLinesUpBehindTheOneWaiting) {
  write_samples(folder("600") / "mic.f32", std::vector<float>(16000, 0.2F));
  auto holder_gate = block_worker();
  auto holder = app_.call_async("finish_recording", R"({"id":"600"})");
  auto waiter_gate = block_worker();
  auto waiter = app_.call_async("finish_recording", R"({"id":"600"})");

  holder_gate.set_value();
  const BridgeAnswer mixed = answered(holder);
  ASSERT_EQ(mixed.body.rfind("[82,73,70,70,", 0), 0U) << mixed.body.substr(0, 80);
  // Let go by its holder, yet still held for the finish waiting for it.
  EXPECT_TRUE(app_.holds().is_held("600"));
  auto late = app_.call_async("finish_recording", R"({"id":"600"})");
  EXPECT_TRUE(is_error(app_.call("delete_recording", R"({"id":"600"})"), kRecordingBeingMixed));

  waiter_gate.set_value();
  for (auto* finish : {&waiter, &late}) {
    const BridgeAnswer got = answered(*finish);
    EXPECT_TRUE(got.body == mixed.body) << got.body.substr(0, 80);
  }
  EXPECT_FALSE(app_.holds().is_held("600"));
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
