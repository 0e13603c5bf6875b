#include "capture/device_follower.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "audio_dsp/sinc_parameters.hpp"
#include "platform/audio/scripted/scripted_audio_layer.hpp"
#include "support/recording_log_sink.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogSink;
using testing::TempDir;

std::vector<float> read_spool(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// What went into the DC blocker, from what came out of it.
std::vector<double> undo_dc(const std::vector<float>& out) {
  std::vector<double> in(out.size());
  double before = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    before += static_cast<double>(out[i]) - (i > 0 ? 0.995 * static_cast<double>(out[i - 1]) : 0.0);
    in[i] = before;
  }
  return in;
}

// The first index from `from` on where the signal's magnitude reaches `level`.
std::size_t onset(const std::vector<double>& x, std::size_t from, double level) {
  for (std::size_t i = from; i < x.size(); ++i) {
    if (std::fabs(x[i]) >= level) return i;
  }
  return x.size();
}

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// 10 ms packets of `value` in every channel, captured from `from` to `to` on
// the layer's clock and delivered as they are captured.
ScriptedDevice device(std::string name, DataFlow flow, StreamConfig config,
                      std::chrono::milliseconds from, std::chrono::milliseconds to, float value) {
  ScriptedDevice d;
  d.name = std::move(name);
  d.flow = flow;
  d.config = config;
  // Half a frame past each packet's start, so that rate × seconds truncates
  // to its first frame.
  const std::chrono::nanoseconds half(500'000'000 / config.sample_rate);
  for (auto at = std::chrono::nanoseconds(from); at < to; at += 10ms) {
    d.packets.push_back(
        {.at = at + half,
         .samples = std::vector<float>(config.sample_rate / 100 * config.channels, value),
         .captured = at + half});
  }
  return d;
}

class DeviceFollowerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (thread.joinable()) finish();
  }
  void start(FollowTiming timing = {5ms, 20ms, 5ms}) {
    thread = std::thread(
        [this, timing] { ended = run_following_capture(layer, spools(), stop, levels, timing); });
  }
  void finish() {
    request_stop(*stop);
    thread.join();
  }
  bool live(CaptureSource source) const {
    return source_live(*levels, source, std::chrono::steady_clock::now());
  }
  SpoolPaths spools() const {
    return {mic_path, dir.path() / "system.f32", nullptr, {}, kWriterWaitBound};
  }

  TempDir dir;
  std::filesystem::path mic_path = dir.path() / "mic.f32";
  RecordingLogSink log{false};
  ScriptedAudioLayer layer;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CaptureLevels> levels = std::make_shared<CaptureLevels>();
  std::thread thread;
  CaptureEnd ended = CaptureEnd::WritersPending;
};

// The microphone's default changes twice while the system audio runs on:
// each new default is taken, the time without a device becomes silence, and
// every device's audio lands where its capture time puts it in the one
// spool file, whatever its rate or channel count. A layer that tells of no
// change is asked again on its own.
TEST_F(DeviceFollowerTest, EachNewDefaultIsTakenOnTheOneTimeBase) {
  struct Step {
    StreamConfig config;
    std::chrono::milliseconds from, to;
    float value;
  };
  struct Case {
    const char* what;
    bool notifies;
    std::chrono::milliseconds first_lag;  // the first device's audio starts this late
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"the same format, a gap shorter than the gap rule's tenth of a second, told",
       true,
       0ms,
       {{{16000, 1}, 0ms, 1000ms, 0.25F}, {{16000, 1}, 1060ms, 2000ms, 0.5F}}},
      {"another rate and channel count, then back, told",
       true,
       0ms,
       {{{16000, 1}, 0ms, 1000ms, 0.25F},
        {{48000, 2}, 1500ms, 2500ms, 0.5F},
        {{16000, 1}, 3000ms, 3500ms, -0.25F}}},
      {"another rate, not told",
       false,
       0ms,
       {{{44100, 1}, 0ms, 1000ms, 0.25F}, {{16000, 1}, 1500ms, 2500ms, 0.5F}}},
      {"a source that started late keeps its place",
       true,
       30ms,
       {{{16000, 1}, 0ms, 1000ms, 0.25F}, {{16000, 2}, 1500ms, 2500ms, 0.5F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    ScriptedAudioLayer fresh;
    fresh.set_notifies(c.notifies);
    auto fresh_levels = std::make_shared<CaptureLevels>();
    auto fresh_stop = std::make_shared<std::atomic<bool>>(false);
    const SpoolPaths paths{
        folder.path() / "mic.f32", folder.path() / "system.f32", nullptr, {}, kWriterWaitBound};
    const Step& first = c.steps[0];
    fresh.set_default(DataFlow::Capture, device("mic-0", DataFlow::Capture, first.config,
                                                first.from + c.first_lag, first.to, first.value));
    fresh.set_default(DataFlow::Render,
                      device("speakers", DataFlow::Render, {16000, 2}, 0ms, 4000ms, 0.1F));
    std::thread capture([&] {
      run_following_capture(fresh, paths, fresh_stop, fresh_levels, {5ms, 20ms, 5ms});
    });
    fresh.wait_until_played(2);
    for (std::size_t i = 1; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      fresh.set_default(DataFlow::Capture, device("mic-" + std::to_string(i), DataFlow::Capture,
                                                  step.config, step.from, step.to, step.value));
      fresh.wait_until_played(static_cast<int>(i) + 2);
    }
    EXPECT_TRUE(
        source_live(*fresh_levels, CaptureSource::Microphone, std::chrono::steady_clock::now()));
    request_stop(*fresh_stop);
    capture.join();

    const std::vector<double> mic = undo_dc(read_spool(paths.mic));
    const double lag_samples = static_cast<double>(c.first_lag.count()) * 16.0;
    // Where each device's audio begins and ends, in spool samples.
    std::uint64_t expected_length = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      const double begins =
          (i == 0 ? 0.0 : static_cast<double>(step.from.count()) * 16.0 - lag_samples);
      const double ends = static_cast<double>(step.to.count()) * 16.0 - lag_samples;
      const auto at = onset(mic, static_cast<std::size_t>(std::max(begins - 40.0, 0.0)),
                            static_cast<double>(std::fabs(step.value)) / 2);
      EXPECT_NEAR(static_cast<double>(at), begins, 1.0);
      // The middle of it holds the device's value (a resampled one within
      // the kernel's ripple).
      const auto middle = static_cast<std::size_t>((begins + ends) / 2);
      ASSERT_LT(middle, mic.size());
      EXPECT_NEAR(mic[middle], step.value, 0.01);
      if (i + 1 < c.steps.size()) {
        const double next = static_cast<double>(c.steps[i + 1].from.count()) * 16.0 - lag_samples;
        const auto gap = static_cast<std::size_t>((ends + next) / 2);
        EXPECT_NEAR(mic[gap], 0.0, 0.01) << "between devices";
      }
      expected_length = static_cast<std::uint64_t>(ends);
    }
    EXPECT_NEAR(static_cast<double>(mic.size()), static_cast<double>(expected_length), 1.0);
    EXPECT_EQ(read_spool(paths.system).size(), 64000U);  // the other source never noticed
  }
}

TEST_F(DeviceFollowerTest, EachChangeIsOneLogLineNamingBothDevices) {
  layer.set_default(DataFlow::Capture,
                    device("usb-headset", DataFlow::Capture, {48000, 1}, 0ms, 500ms, 0.25F));
  start();
  layer.wait_until_played(1);
  layer.set_default(DataFlow::Capture,
                    device("laptop-mic", DataFlow::Capture, {44100, 2}, 600ms, 800ms, 0.25F));
  layer.wait_until_played(2);
  finish();
  const auto lines = log.lines_of("device-change");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].message.substr(lines[0].message.find(':')),
            ": mic moved from usb-headset to laptop-mic, the new default, 44100 Hz, 2 channel(s)");
}

// A device that goes away: the source reopens on the default there is then,
// or, with none, reads as failed until one comes (an audio server gone and
// back looks the same); no stream-error line either way.
TEST_F(DeviceFollowerTest, ALostDeviceIsReplacedByTheDefaultOrAwaitedUntilOneComes) {
  for (const bool default_waiting : {true, false}) {
    SCOPED_TRACE(default_waiting ? "another default is there" : "no default for a while");
    TempDir folder;
    ScriptedAudioLayer fresh;
    RecordingLogSink lines(false);
    auto fresh_levels = std::make_shared<CaptureLevels>();
    auto fresh_stop = std::make_shared<std::atomic<bool>>(false);
    const SpoolPaths paths{
        folder.path() / "mic.f32", folder.path() / "system.f32", nullptr, {}, kWriterWaitBound};
    std::promise<void> at_loss;
    std::promise<void> lose;
    auto go = lose.get_future().share();
    ScriptedDevice doomed = device("headset", DataFlow::Capture, {16000, 1}, 0ms, 1000ms, 0.25F);
    doomed.packets.push_back({.at = 1000ms, .error = "Entity killed", .before = [&at_loss, go] {
                                at_loss.set_value();
                                go.wait();
                              }});
    fresh.set_default(DataFlow::Capture, doomed);
    const auto live = [&] {
      return source_live(*fresh_levels, CaptureSource::Microphone,
                         std::chrono::steady_clock::now());
    };
    ::testing::internal::CaptureStderr();
    // Told of nothing, and asking again only after an hour: only the loss
    // makes the follower look.
    fresh.set_notifies(false);
    std::thread capture([&] {
      run_following_capture(fresh, paths, fresh_stop, fresh_levels, {5ms, 1h, 5ms});
    });
    at_loss.get_future().wait();
    const ScriptedDevice laptop =
        device("laptop-mic", DataFlow::Capture, {16000, 1}, 1500ms, 2000ms, 0.5F);
    fresh.set_default(DataFlow::Capture,
                      default_waiting ? std::optional<ScriptedDevice>(laptop) : std::nullopt);
    lose.set_value();
    if (!default_waiting) {
      EXPECT_TRUE(eventually([&] { return !live(); }));
      EXPECT_TRUE(eventually([&] { return !lines.lines_of("device-change").empty(); }));
      fresh.set_notifies(true);
      fresh.set_default(DataFlow::Capture, laptop);
    }
    fresh.wait_until_played(2);
    EXPECT_TRUE(eventually(live));
    request_stop(*fresh_stop);
    capture.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    const std::vector<double> mic = undo_dc(read_spool(paths.mic));
    ASSERT_EQ(mic.size(), 32000U);
    EXPECT_NEAR(mic[8000], 0.25, 1e-3);
    EXPECT_NEAR(mic[20000], 0.0, 1e-3);
    EXPECT_EQ(onset(mic, 16000, 0.25), 24000U);
    std::vector<std::string> messages;
    for (const auto& line : lines.lines_of("device-change")) {
      messages.push_back(line.message.substr(line.message.find(':')));
    }
    if (default_waiting) {
      EXPECT_EQ(messages, (std::vector<std::string>{
                              ": mic device headset went away (Entity killed); now on laptop-mic, "
                              "16000 Hz, 1 channel(s)"}));
    } else {
      ASSERT_EQ(messages.size(), 2U);
      EXPECT_EQ(messages[0],
                ": mic device headset went away (Entity killed); no mic device now, its track is "
                "silent until there is one");
      EXPECT_EQ(messages[1].rfind(": mic from laptop-mic, 16000 Hz, 1 channel(s), after ", 0), 0U)
          << messages[1];
      EXPECT_NE(messages[1].find(" s without a device (it was on headset)"), std::string::npos)
          << messages[1];
    }
  }
}

// No device at the start (no audio server yet): the source reads as failed
// and has no spool file until a device comes; its file then starts with the
// silence since the capture's start.
TEST_F(DeviceFollowerTest, ASourceWithoutADeviceAtTheStartJoinsWhenOneComes) {
  layer.set_default(DataFlow::Render,
                    device("speakers", DataFlow::Render, {16000, 2}, 0ms, 500ms, 0.1F));
  start();
  layer.wait_until_played(1);
  EXPECT_TRUE(eventually([&] { return levels->system.load(); }));
  EXPECT_FALSE(live(CaptureSource::Microphone));
  EXPECT_FALSE(std::filesystem::exists(mic_path));
  layer.set_default(DataFlow::Capture,
                    device("mic", DataFlow::Capture, {48000, 1}, 2000ms, 2500ms, 0.5F));
  layer.wait_until_played(2);
  EXPECT_TRUE(eventually([&] { return live(CaptureSource::Microphone); }));
  finish();
  const std::vector<double> mic = undo_dc(read_spool(mic_path));
  EXPECT_NEAR(static_cast<double>(mic.size()), 40000.0, 1.0);
  EXPECT_NEAR(static_cast<double>(onset(mic, 0, 0.25)), 32000.0, 1.0);
}

// A source whose spool file cannot be made has nothing to follow: it stays
// failed, and no default is opened for it again.
TEST_F(DeviceFollowerTest, ASourceWhoseWriterGaveUpIsNotFollowed) {
  mic_path = dir.path() / "missing" / "mic.f32";
  layer.set_default(DataFlow::Capture,
                    device("mic", DataFlow::Capture, {16000, 1}, 0ms, 100ms, 0.5F));
  start();
  layer.wait_until_played(1);
  EXPECT_TRUE(eventually([&] { return levels->mic.load() && !live(CaptureSource::Microphone); }));
  layer.set_default(DataFlow::Capture,
                    device("other", DataFlow::Capture, {16000, 1}, 200ms, 300ms, 0.5F));
  std::this_thread::sleep_for(100ms);  // five re-checks
  finish();
  EXPECT_EQ(layer.built_configs().size(), 1U);
  EXPECT_FALSE(live(CaptureSource::Microphone));
  EXPECT_FALSE(layer.watched());  // and the watch ended with the capture
}

}  // namespace
}  // namespace quillmark
