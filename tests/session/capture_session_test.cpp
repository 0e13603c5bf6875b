#include "session/capture_session.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "capture/capture_status.hpp"
#include "platform/audio/scripted/scripted_audio_layer.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "support/raw_encoder.hpp"
#include "support/recording_log_sink.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using namespace std::chrono_literals;
using testing::is_error;
using testing::is_ok;
using testing::TestApp;

constexpr char kIdleStatus[] =
    R"({"recording":false,"elapsedSeconds":0.0,"mic":false,"system":false,)"
    R"("micLevel":0.0,"systemLevel":0.0})";

// The id from a start answer (a JSON string of digits).
std::string started_id(const testing::CallResult& answer) {
  EXPECT_TRUE(answer.answer && answer.answer->kind == BridgeAnswer::Kind::Ok);
  if (!answer.answer) return {};
  const std::string& body = answer.answer->body;
  EXPECT_GE(body.size(), 3U);
  return body.substr(1, body.size() - 2);
}

// A microphone that delivers two seconds of a quiet constant at 16 kHz.
ScriptedDevice two_second_microphone() {
  ScriptedDevice mic;
  mic.flow = DataFlow::Capture;
  mic.config = StreamConfig{16000, 1};
  for (int i = 0; i < 200; ++i)
    mic.packets.push_back({.at = 0ns, .samples = std::vector<float>(160, 0.1F)});
  return mic;
}

class CaptureControlTest : public ::testing::Test {
 protected:
  std::filesystem::path recordings() const { return app.data_dir() / "recordings"; }

  TestApp app;
  ScriptedAudioLayer layer;
};

TEST_F(CaptureControlTest, StartRecordsIntoANewFolderAndStopAnswersTheMixedFile) {
  layer.set_default(DataFlow::Capture, two_second_microphone());
  app.use_audio(layer);

  const std::string id = started_id(app.call("start_audio_capture", R"({"extra":1})"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(recordings() / id));

  EXPECT_TRUE(is_error(app.call("start_audio_capture"), kCaptureAlreadyInProgress));
  layer.wait_until_played(1);  // the refused start left the running capture alone

  // While it runs it is no unfinished recording, here or in another process.
  EXPECT_TRUE(is_ok(app.call("list_unfinished_recordings"), "[]"));
  const std::string args = R"({"id":")" + id + R"("})";
  EXPECT_TRUE(is_error(app.call("finish_recording", args), kRecordingStillRunning));
  EXPECT_TRUE(is_error(app.call("delete_recording", args), kRecordingStillRunning));

  const auto stopped = app.call("stop_audio_capture");
  ASSERT_TRUE(stopped.answer && stopped.answer->kind == BridgeAnswer::Kind::Ok);
  EXPECT_EQ(stopped.answer->body.rfind("[82,73,70,70,", 0), 0U);
  // 44-byte header and 16-bit samples: the two seconds the stream delivered.
  std::ifstream wav(recordings() / id / "meeting.wav", std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<std::size_t>(wav.tellg()), 44U + 2U * 32000U);

  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status"), kIdleStatus));
  EXPECT_TRUE(is_error(app.call("stop_audio_capture"), kNoCaptureInProgress));
  // Done with: the lock is gone with its file, and the recording is listed.
  EXPECT_FALSE(std::filesystem::exists(recordings() / id / ".lock"));
  EXPECT_TRUE(is_ok(app.call("list_unfinished_recordings"),
                    R"([{"id":")" + id + R"(","startedAt":)" + id + R"(,"seconds":2}])"));
}

TEST_F(CaptureControlTest, WithoutDevicesTheCaptureRunsAndStopPassesOnTheMixdownsMessage) {
  // No audio layer at all, as on a machine without an audio system.
  std::set<std::string> ids;
  for (int round = 0; round < 5; ++round) {  // a failed mixdown leaves the state idle
    SCOPED_TRACE(round);
    const std::string id = started_id(app.call("start_audio_capture"));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(is_error(app.call("stop_audio_capture"), kNoAudioCaptured));
    EXPECT_TRUE(std::filesystem::is_directory(recordings() / id));
    ids.insert(id);
  }
  // Starts within one millisecond still get folders of their own.
  EXPECT_EQ(ids.size(), 5U);
}

// A stop whose spool writers are still waiting on a disk that does not answer
// gives up waiting, answers so, and leaves the recording to finish later.
TEST_F(CaptureControlTest, AStopThatCannotWaitForTheDiskKeepsTheRecording) {
  {
    auto guard = app.state().lock();
    ASSERT_TRUE(guard);
    **guard = ActiveCapture{"1765800000000",
                            recordings() / "1765800000000",
                            std::chrono::steady_clock::now(),
                            std::make_shared<std::atomic<bool>>(false),
                            CaptureThread([] { return CaptureEnd::WritersPending; }),
                            std::make_shared<CaptureLevels>(),
                            nullptr};
  }
  EXPECT_TRUE(is_error(app.call("stop_audio_capture"), kRecordingNotWritten));
  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status"), kIdleStatus));
}

// Whether audio was captured is what the sources delivered, not what the
// files hold: a source that delivered audio the disk took none of is not
// "no audio".
TEST_F(CaptureControlTest, NoAudioIsAnsweredOnlyWhenNoSourceDeliveredAny) {
  for (const bool delivered : {false, true}) {
    SCOPED_TRACE(delivered ? "audio delivered" : "nothing delivered");
    const std::string id = delivered ? "1765800000001" : "1765800000002";
    std::filesystem::create_directories(recordings() / id);
    auto levels = std::make_shared<CaptureLevels>();
    levels->mic = true;
    levels->mic_health.delivered = delivered;
    {
      auto guard = app.state().lock();
      ASSERT_TRUE(guard);
      **guard = ActiveCapture{id,
                              recordings() / id,
                              std::chrono::steady_clock::now(),
                              std::make_shared<std::atomic<bool>>(false),
                              CaptureThread([] { return CaptureEnd::Complete; }),
                              levels,
                              nullptr};
    }
    EXPECT_TRUE(is_error(app.call("stop_audio_capture"),
                         delivered ? kCapturedAudioNotWritten : kNoAudioCaptured));
  }
}

// A stop's output choices: one the build cannot make is refused before the
// capture stops, which runs on; one it can make is the answer.
TEST(CaptureStop, AStopAnswersTheFileItsChoicesName) {
  const testing::RawEncoder flac;
  TestApp app(command_table(), testing::StagedWork::Inline, MixdownTools{nullptr, &flac, nullptr});
  EXPECT_TRUE(
      is_error(app.call("stop_audio_capture", R"({"format":"opus"})"), kNoCaptureInProgress));
  ScriptedAudioLayer layer;
  layer.set_default(DataFlow::Capture, two_second_microphone());
  app.use_audio(layer);
  const std::string id = started_id(app.call("start_audio_capture"));
  ASSERT_FALSE(id.empty());
  layer.wait_until_played(1);

  EXPECT_TRUE(is_error(app.call("stop_audio_capture", R"({"format":"opus"})"), kFormatUnavailable));
  EXPECT_TRUE(is_error(app.call("stop_audio_capture", R"({"echoCancellation":true})"),
                       kEchoRemovalUnavailable));
  const auto status = app.call("get_audio_capture_status");
  ASSERT_TRUE(status.answer);
  EXPECT_EQ(status.answer->body.rfind(R"({"recording":true,)", 0), 0U) << status.answer->body;

  const auto stopped = app.call("stop_audio_capture", R"({"tracks":"separate","format":"flac"})");
  const std::filesystem::path folder = app.data_dir() / "recordings" / id;
  const OutputChoice choice{OutputTracks::Separate, false, OutputFormat::Flac};
  std::ifstream made(folder / output_file_name(choice), std::ios::binary);
  std::string bytes = "[";
  for (char c = 0; made.get(c);) {
    bytes += std::to_string(static_cast<unsigned char>(c)) + ",";
  }
  bytes.back() = ']';
  EXPECT_TRUE(is_ok(stopped, bytes));
  EXPECT_EQ(bytes.rfind("[81,77,82,65,87,2,", 0), 0U);  // the stand-in's two channels
  EXPECT_TRUE(std::filesystem::exists(folder / kMeetingWavName));
  EXPECT_FALSE(std::filesystem::exists(folder / kMicSpoolName));
}

TEST_F(CaptureControlTest, ACaptureThreadThatFailsIsReportedAndItsFolderKept) {
  // The microphone starts; then opening the system audio fails unrecoverably.
  layer.set_default(DataFlow::Capture, two_second_microphone());
  ScriptedDevice speakers = two_second_microphone();
  speakers.flow = DataFlow::Render;
  speakers.on_build = [] { throw std::system_error(EAGAIN, std::generic_category()); };
  layer.set_default(DataFlow::Render, speakers);
  app.use_audio(layer);

  const std::string id = started_id(app.call("start_audio_capture"));
  EXPECT_TRUE(is_error(app.call("stop_audio_capture"), kCaptureThreadPanicked));
  // The started microphone was stopped and its writer closed its file.
  EXPECT_EQ(layer.dropped(), 1);
  EXPECT_TRUE(std::filesystem::exists(recordings() / id / "mic.f32"));
  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status"), kIdleStatus));
}

// The computer is kept awake from a start until its capture ends, however
// it ends: a normal stop, a thread that failed, writers left waiting on the
// disk. A refused start takes nothing and leaves the running hold alone.
TEST_F(CaptureControlTest, SleepIsHeldOffFromStartUntilTheCaptureEnds) {
  layer.set_default(DataFlow::Capture, two_second_microphone());
  app.use_audio(layer);
  started_id(app.call("start_audio_capture"));
  EXPECT_EQ(app.sleep().live(), 1);
  EXPECT_EQ(app.sleep().reasons(), std::vector<std::string>{"Recording a meeting"});
  EXPECT_TRUE(is_error(app.call("start_audio_capture"), kCaptureAlreadyInProgress));
  EXPECT_EQ(app.sleep().live(), 1);
  EXPECT_EQ(app.sleep().reasons().size(), 1U);
  app.call("stop_audio_capture");
  EXPECT_EQ(app.sleep().live(), 0);

  const struct {
    const char* name;
    std::function<CaptureEnd()> body;
    std::string_view answer;
  } ends[] = {
      {"writers pending", [] { return CaptureEnd::WritersPending; }, kRecordingNotWritten},
      {"thread failed", []() -> CaptureEnd { throw std::runtime_error("failed"); },
       kCaptureThreadPanicked},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    ActiveCapture capture{"1765800000000",
                          recordings() / "1765800000000",
                          std::chrono::steady_clock::now(),
                          std::make_shared<std::atomic<bool>>(false),
                          CaptureThread(end.body),
                          std::make_shared<CaptureLevels>(),
                          nullptr};
    capture.sleep_hold = app.sleep().hold_off_sleep(kRecordingSleepReason, {});
    {
      auto guard = app.state().lock();
      ASSERT_TRUE(guard);
      **guard = std::move(capture);
    }
    EXPECT_EQ(app.sleep().live(), 1);
    EXPECT_TRUE(is_error(app.call("stop_audio_capture"), end.answer));
    EXPECT_EQ(app.sleep().live(), 0);
  }
}

TEST_F(CaptureControlTest, APoisonedStateRefusesStartAndStop) {
  try {
    auto guard = app.state().lock();
    ASSERT_TRUE(guard);
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(is_error(app.call("start_audio_capture"), kCaptureStatePoisoned));
  EXPECT_TRUE(is_error(app.call("stop_audio_capture"), kCaptureStatePoisoned));
  EXPECT_FALSE(std::filesystem::exists(recordings()));
}

TEST_F(CaptureControlTest, ARecordingsDirectoryThatCannotBeMadeIsAnsweredAndNothingStarts) {
  std::filesystem::create_directories(app.data_dir().parent_path());
  std::ofstream(app.data_dir()) << "a file where the data folder should be";

  const auto answer = app.call("start_audio_capture");
  ASSERT_TRUE(answer.answer);
  EXPECT_EQ(answer.answer->kind, BridgeAnswer::Kind::Error);
  EXPECT_FALSE(answer.answer->body.empty());
  EXPECT_TRUE(is_ok(app.call("get_audio_capture_status"), kIdleStatus));
}

// A data folder whose disk answers only when the test says so.
class SilentDataDir final : public LocalDataDir {
 public:
  explicit SilentDataDir(std::filesystem::path dir) : dir_(std::move(dir)) {}
  expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answering_; });
    return dir_;
  }
  void answer() {
    {
      const std::lock_guard lock(mutex_);
      answering_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool answering_ = false;
};

// A start whose disk does not make the folder in time answers one sentence
// and leaves nothing running; the event log says so, and a folder the disk
// makes afterwards is removed again.
TEST(CaptureStart, ADiskThatDoesNotAnswerHoldsTheStartOnlyUntilItsLimit) {
  testing::TempDir dir;
  testing::RecordingLogSink log(/*debug=*/false);
  SilentDataDir data(dir.path() / "data");
  const RecordingsRoot root(data);
  AudioCaptureState state;
  ScriptedAudioLayer layer;
  testing::FakeSleepInhibitor sleep;
  const auto answer = session::start_audio_capture(state, root, layer, sleep, {}, 100ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRecordingFolderNoAnswer);
  EXPECT_TRUE(sleep.reasons().empty());  // nothing runs, so nothing keeps the computer awake
  const auto status = read_capture_status(state);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->recording);
  const auto failed = log.lines_of("capture-failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].message,
            "no recording started: the disk did not make its folder within 0.1 s; nothing runs, "
            "and a folder made later is removed");

  data.answer();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (log.lines_of("capture-folder-late").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(log.lines_of("capture-folder-late").size(), 1U);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "data" / "recordings"));
  EXPECT_TRUE(layer.built_configs().empty());
}

}  // namespace
}  // namespace quillmark
