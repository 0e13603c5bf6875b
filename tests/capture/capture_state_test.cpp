#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/audio_capture_state.hpp"
#include "capture/capture_status.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using testing::is_error;
using testing::TestApp;

// Puts a capture record into the state the way start does, with a thread that
// waits for the stop flag.
std::shared_ptr<CaptureLevels> install_capture(AudioCaptureState& state, std::string id,
                                               std::chrono::steady_clock::duration age) {
  auto levels = std::make_shared<CaptureLevels>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto guard = state.lock();
  EXPECT_TRUE(guard);
  **guard = ActiveCapture{std::move(id),
                          "/nowhere",
                          std::chrono::steady_clock::now() - age,
                          stop,
                          CaptureThread([stop] {
                            while (!stop->load()) std::this_thread::yield();
                            return CaptureEnd::Complete;
                          }),
                          levels,
                          nullptr};
  return levels;
}

void stop_capture(AudioCaptureState& state) {
  auto guard = state.lock();
  ASSERT_TRUE(guard);
  auto active = std::move(**guard);
  (**guard).reset();
  active->stop_requested->store(true);
  EXPECT_EQ(active->thread.join(), CaptureEnd::Complete);
}

TEST(CaptureStatus, WhileCapturingLevelsAreReadAndReset) {
  AudioCaptureState state;
  auto levels = install_capture(state, "1700000000000", std::chrono::milliseconds(2500));

  auto status = read_capture_status(state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->recording);
  EXPECT_GE(status->elapsed_seconds, 2.5);
  EXPECT_LT(status->elapsed_seconds, 60.0);
  EXPECT_FALSE(status->mic);  // flags stay false until the capture thread writes them
  EXPECT_FALSE(status->system);

  merge_peak(levels->mic_level, 0.5F);
  merge_peak(levels->system_level, 0.25F);
  levels->mic = true;
  status = read_capture_status(state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->mic);
  EXPECT_FALSE(status->system);
  EXPECT_EQ(status->mic_level, 0.5F);
  EXPECT_EQ(status->system_level, 0.0F);  // a source that reads as failed shows no level

  status = read_capture_status(state);  // no audio since the last poll
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mic_level, 0.0F);
  EXPECT_EQ(status->system_level, 0.0F);
  EXPECT_TRUE(status->mic);

  EXPECT_TRUE(state.capture_running_or_unknown());
  stop_capture(state);
  EXPECT_FALSE(state.capture_running_or_unknown());
}

// A started source reads true only while its audio reaches its file: not
// once its stream has ended, nor while a write of it has been stuck (refused
// or blocked) for more than two seconds; its level then reads 0. It reads true
// again as soon as a write gets through.
TEST(CaptureStatus, ASourceWhoseAudioDoesNotReachItsFileReadsAsFailed) {
  using std::chrono::seconds;
  struct Case {
    const char* what;
    bool ended;
    std::chrono::steady_clock::duration stuck_for;  // 0: no write stuck
    bool live;
  };
  const Case cases[] = {
      {"writing", false, {}, true},
      {"a write stuck for a second", false, seconds(1), true},
      {"a write stuck for three seconds", false, seconds(3), false},
      {"the stream ended", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioCaptureState state;
    auto levels = install_capture(state, "1700000000000", seconds(5));
    levels->mic = true;
    levels->system = true;
    levels->mic_health.ended = c.ended;
    if (c.stuck_for != std::chrono::steady_clock::duration{}) {
      levels->mic_health.stuck_since = stuck_stamp(std::chrono::steady_clock::now() - c.stuck_for);
    }
    merge_peak(levels->mic_level, 0.5F);
    merge_peak(levels->system_level, 0.25F);
    auto status = read_capture_status(state);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->mic, c.live);
    EXPECT_EQ(status->mic_level, c.live ? 0.5F : 0.0F);
    EXPECT_TRUE(status->system);  // the other source is not touched
    EXPECT_EQ(status->system_level, 0.25F);
    // The write gets through: live again, unless the stream is gone.
    levels->mic_health.stuck_since = 0;
    merge_peak(levels->mic_level, 0.5F);
    status = read_capture_status(state);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->mic, !c.ended);
    EXPECT_EQ(status->mic_level, c.ended ? 0.0F : 0.5F);
    stop_capture(state);
  }
}

TEST(CaptureState, AHolderThatFailsPoisonsTheLockForEver) {
  TestApp app;
  install_capture(app.state(), "42", {});
  try {
    auto guard = app.state().lock();
    ASSERT_TRUE(guard);
    (*guard)->reset();  // half-way through a change...
    throw std::runtime_error("...the holder fails");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(is_error(app.call("get_audio_capture_status"), "capture state poisoned"));
    EXPECT_FALSE(app.state().lock().has_value());
  }
  // The updater sees a capture running.
  EXPECT_TRUE(app.state().capture_running_or_unknown());
}

TEST(CaptureThread, ReportsHowItEndedOrAnUnrecoverableFailure) {
  CaptureThread fine([] { return CaptureEnd::Complete; });
  EXPECT_EQ(fine.join(), CaptureEnd::Complete);
  CaptureThread waiting([] { return CaptureEnd::WritersPending; });
  EXPECT_EQ(waiting.join(), CaptureEnd::WritersPending);
  CaptureThread failing(
      []() -> CaptureEnd { throw std::runtime_error("device thread could not start"); });
  EXPECT_EQ(failing.join(), std::nullopt);
}

}  // namespace
}  // namespace quillmark
