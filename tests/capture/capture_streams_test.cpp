#include "capture/capture_streams.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "platform/audio/scripted/scripted_audio_layer.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

float level_of(const std::atomic<std::uint32_t>& cell) {
  return std::bit_cast<float>(cell.load());
}

std::vector<float> read_spool(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(MixToMono, FramesAreAveragedAndTheLastTakesWhatRemains) {
  struct Case {
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {{0.2F, 0.4F, -1.0F, 1.0F, 0.5F, 0.5F}, 2, {0.3F, 0.0F, 0.5F}},
      {{0.2F, 0.4F, 0.6F, 0.8F, 0.9F}, 2, {0.3F, 0.7F, 0.9F}},
      {{0.3F, 0.6F, 0.9F, 0.1F}, 3, {0.6F, 0.1F}},
      {{0.25F, -0.5F}, 1, {0.25F, -0.5F}},
      {{0.25F, -0.5F}, 0, {0.25F, -0.5F}},
      {{}, 2, {}},
  };
  for (const Case& c : cases) {
    const SampleBlock mono = mix_to_mono(c.block, c.channels);
    ASSERT_EQ(mono.size(), c.mono.size()) << c.channels << " channels";
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.mono[i]);
  }
}

TEST(BlockPeak, LargestMagnitudeSkippingNaNClampedToOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(block_peak(std::vector<float>{0.1F, -0.6F, 0.3F}), 0.6F);
  EXPECT_EQ(block_peak(std::vector<float>{0.2F, 1.7F}), 1.0F);
  EXPECT_EQ(block_peak(std::vector<float>{nan, -0.25F, nan}), 0.25F);
  EXPECT_EQ(block_peak(std::vector<float>{}), 0.0F);
  EXPECT_EQ(block_peak(std::vector<float>{-std::numeric_limits<float>::infinity()}), 1.0F);
}

// One source's data callback fed by hand, its queue read back directly.
class SourceContextTest : public ::testing::Test {
 protected:
  SourceContext make(StreamConfig config, CaptureSource source = CaptureSource::Microphone) {
    auto [sender, r] = make_block_queue();
    receiver.emplace(std::move(r));
    return SourceContext(std::move(sender), clock, ScriptedAudioLayer::origin(), stop, levels,
                         config, source);
  }
  // Everything queued so far; the context must be gone so that the queue ends.
  std::vector<SampleBlock> drain() {
    std::vector<SampleBlock> blocks;
    while (auto block = receiver->receive()) blocks.push_back(std::move(*block));
    return blocks;
  }
  // A clock reading at which rate × elapsed truncates to `samples`.
  void clock_at_sample(std::uint64_t samples, std::uint32_t rate) {
    const double seconds = (static_cast<double>(samples) + 0.5) / rate;
    clock.advance_clock_to(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
  }

  ScriptedAudioLayer clock;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CaptureLevels> levels = std::make_shared<CaptureLevels>();
  std::optional<BlockReceiver> receiver;
};

TEST_F(SourceContextTest, QueuesMonoBlocksAndMergesPeaksIntoItsOwnCell) {
  {
    SourceContext context = make({48000, 2}, CaptureSource::SystemAudio);
    context.on_data(std::vector<float>{0.5F, 0.3F, -0.9F, -0.7F});
    context.on_data(std::vector<float>{0.0F, 0.0F});  // a quieter block keeps the higher peak
    EXPECT_EQ(context.samples_sent(), 3U);
  }
  const auto blocks = drain();
  ASSERT_EQ(blocks.size(), 2U);
  ASSERT_EQ(blocks[0].size(), 2U);
  EXPECT_FLOAT_EQ(blocks[0][0], 0.4F);
  EXPECT_FLOAT_EQ(blocks[0][1], -0.8F);
  EXPECT_EQ(blocks[1], (SampleBlock{0.0F}));
  EXPECT_FLOAT_EQ(level_of(levels->system_level), 0.8F);
  EXPECT_EQ(levels->mic_level.load(), 0U);
}

TEST_F(SourceContextTest, LagBeyondATenthOfASecondIsFilledWithSilenceFirst) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::uint64_t expected_at_second_block;  // what the clock says when block 2 arrives
    std::size_t zeros;                       // zeros queued before block 2
  };
  constexpr std::size_t m = 480;  // each block's mono length
  const Case cases[] = {
      {"lag of exactly r/10", 48000, m + m + 4800, 0},
      {"one sample more", 48000, m + m + 4801, 4801},
      {"five seconds late", 48000, 240000, 240000 - m - m},
      {"odd rate, floor(r/10)", 44100, m + m + 4411, 4411},
      {"source ahead of the clock", 48000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudioLayer fresh_clock;
    auto [sender, r] = make_block_queue();
    std::uint64_t sent = 0;
    {
      SourceContext context(std::move(sender), fresh_clock, ScriptedAudioLayer::origin(), stop,
                            levels, {c.rate, 1}, CaptureSource::Microphone);
      context.on_data(std::vector<float>(m, 0.1F));  // at the reference time: no lag
      const double seconds = (static_cast<double>(c.expected_at_second_block) + 0.5) / c.rate;
      fresh_clock.advance_clock_to(
          std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
      context.on_data(std::vector<float>(m, 0.1F));
      sent = context.samples_sent();
    }
    std::vector<SampleBlock> blocks;
    while (auto block = r.receive()) blocks.push_back(std::move(*block));
    if (c.zeros == 0) {
      ASSERT_EQ(blocks.size(), 2U);
      EXPECT_EQ(sent, 2 * m);
    } else {
      ASSERT_EQ(blocks.size(), 3U);
      EXPECT_EQ(blocks[1], SampleBlock(c.zeros, 0.0F));
      // The late block ends where the clock says.
      EXPECT_EQ(sent, c.expected_at_second_block);
    }
  }
}

TEST_F(SourceContextTest, AfterStopBlocksAreDiscardedAndTheMeterIsLeftAlone) {
  {
    SourceContext context = make({16000, 1});
    stop->store(true);
    context.on_data(std::vector<float>{0.9F, 0.9F});
    EXPECT_EQ(context.samples_sent(), 0U);
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(levels->mic_level.load(), 0U);
}

TEST_F(SourceContextTest, AGoneWriterDropsBlocksButTheMeterStillWorks) {
  SourceContext context = make({16000, 1});
  receiver.reset();
  context.on_data(std::vector<float>{0.5F});
  EXPECT_FLOAT_EQ(level_of(levels->mic_level), 0.5F);
}

TEST_F(SourceContextTest, AStreamErrorWritesOneLabelledLine) {
  const std::pair<CaptureSource, const char*> cases[] = {
      {CaptureSource::Microphone, "[audio_capture] mic stream error: Entity killed\n"},
      {CaptureSource::SystemAudio, "[audio_capture] loopback stream error: Entity killed\n"},
  };
  for (const auto& [source, line] : cases) {
    SourceContext context = make({48000, 2}, source);
    ::testing::internal::CaptureStderr();
    context.on_error("Entity killed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
  }
}

// run_capture on the scripted layer, in a recording folder of its own.
class RunCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (thread.joinable()) finish();  // a test that gave up half-way
  }
  void start() {
    thread = std::thread([this] { run_capture(layer, spools(), stop, levels); });
  }
  void finish() {
    stop->store(true);
    thread.join();
  }
  std::filesystem::path mic_path() const { return dir.path() / "mic.f32"; }
  std::filesystem::path system_path() const { return dir.path() / "system.f32"; }
  SpoolPaths spools() const { return {mic_path(), system_path()}; }

  // Packets all at the clock's origin: no gap filling, whatever order the
  // two stream threads run in.
  static ScriptedDevice device(DataFlow flow, StreamConfig config, std::size_t packets,
                               std::size_t frames) {
    ScriptedDevice d;
    d.flow = flow;
    d.config = config;
    for (std::size_t i = 0; i < packets; ++i) {
      d.packets.push_back({0ns, std::vector<float>(frames * config.channels, 0.25F), {}});
    }
    return d;
  }

  TempDir dir;
  ScriptedAudioLayer layer;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CaptureLevels> levels = std::make_shared<CaptureLevels>();
  std::thread thread;
};

TEST_F(RunCaptureTest, BothSourcesRecordAtTheirOwnFormatUntilStop) {
  layer.set_default(DataFlow::Capture, device(DataFlow::Capture, {16000, 1}, 50, 160));
  layer.set_default(DataFlow::Render, device(DataFlow::Render, {48000, 2}, 30, 480));
  start();
  layer.wait_until_played(2);
  finish();

  EXPECT_TRUE(levels->mic);
  EXPECT_TRUE(levels->system);
  const auto built = layer.built_configs();
  ASSERT_EQ(built.size(), 2U);
  EXPECT_EQ(built[0].sample_rate, 16000U);
  EXPECT_EQ(built[0].channels, 1U);
  EXPECT_EQ(built[1].sample_rate, 48000U);
  EXPECT_EQ(built[1].channels, 2U);
  // Both streams dropped, their callbacks released and their writers done
  // before run_capture returned: the files are complete.
  EXPECT_EQ(layer.dropped(), 2);
  EXPECT_EQ(layer.callbacks_released(), 2);
  EXPECT_EQ(read_spool(mic_path()).size(), 50U * 160U);  // 16 kHz passes straight through
  EXPECT_NEAR(static_cast<double>(read_spool(system_path()).size()), 30.0 * 160.0, 1.0);
}

TEST_F(RunCaptureTest, ASourceThatCannotOpenIsLeftOutSilently) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDevice&)> spoil;
    bool device_present = true;
  };
  const Case cases[] = {
      {"no default device", [](ScriptedDevice&) {}, false},
      {"device of the other data flow", [](ScriptedDevice& d) { d.flow = DataFlow::Render; }},
      {"no default configuration",
       [](ScriptedDevice& d) { d.config = unexpected(std::string("Invalid argument")); }},
      {"stream cannot be built", [](ScriptedDevice& d) { d.build_error = "Not supported"; }},
      {"stream cannot be started", [](ScriptedDevice& d) { d.start_error = "Access denied"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudioLayer fresh;
    TempDir folder;
    auto fresh_levels = std::make_shared<CaptureLevels>();
    auto fresh_stop = std::make_shared<std::atomic<bool>>(false);
    ScriptedDevice mic = device(DataFlow::Capture, {48000, 1}, 3, 480);
    c.spoil(mic);
    if (c.device_present) fresh.set_default(DataFlow::Capture, mic);
    fresh.set_default(DataFlow::Render, device(DataFlow::Render, {48000, 2}, 3, 480));
    ::testing::internal::CaptureStderr();
    const SpoolPaths spools{folder.path() / "mic.f32", folder.path() / "system.f32"};
    std::thread capture([&] { run_capture(fresh, spools, fresh_stop, fresh_levels); });
    fresh.wait_until_played(1);
    fresh_stop->store(true);
    capture.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fresh_levels->mic);
    EXPECT_TRUE(fresh_levels->system);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "mic.f32"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "system.f32"));
    EXPECT_EQ(static_cast<std::size_t>(fresh.callbacks_released()), fresh.built_configs().size());
  }
}

TEST_F(RunCaptureTest, FlagsAreWrittenOnlyAfterBothSourcesWereTried) {
  std::promise<void> at_loopback;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  ScriptedDevice render = device(DataFlow::Render, {48000, 2}, 1, 480);
  render.on_build = [&at_loopback, go] {
    at_loopback.set_value();
    go.wait();
  };
  layer.set_default(DataFlow::Capture, device(DataFlow::Capture, {48000, 1}, 1, 480));
  layer.set_default(DataFlow::Render, render);
  start();
  at_loopback.get_future().wait();
  EXPECT_FALSE(levels->mic);  // the microphone runs, but is not reported yet
  go_on.set_value();
  layer.wait_until_played(2);
  finish();
  EXPECT_TRUE(levels->mic);
  EXPECT_TRUE(levels->system);
}

TEST_F(RunCaptureTest, AFailedStreamEndsItsFileWhileTheOtherSourceGoesOn) {
  ScriptedDevice mic = device(DataFlow::Capture, {16000, 1}, 4, 160);
  mic.packets.push_back({0ns, {}, "Entity killed"});
  layer.set_default(DataFlow::Capture, mic);
  layer.set_default(DataFlow::Render, device(DataFlow::Render, {16000, 2}, 10, 160));
  ::testing::internal::CaptureStderr();
  start();
  layer.wait_until_played(2);
  // The failed stream let go of its callbacks at once, before any stop.
  EXPECT_EQ(layer.callbacks_released(), 1);
  finish();
  EXPECT_TRUE(levels->mic);  // a source that started stays reported
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio_capture] mic stream error: Entity killed\n");
  EXPECT_EQ(read_spool(mic_path()).size(), 4U * 160U);
  EXPECT_EQ(read_spool(system_path()).size(), 10U * 160U);
}

TEST_F(RunCaptureTest, WithoutAnAudioLayerTheCaptureRunsWithNeitherSource) {
  thread = std::thread([this] {
    NoAudioDevices none;
    run_capture(none, spools(), stop, levels);
  });
  finish();
  EXPECT_FALSE(levels->mic);
  EXPECT_FALSE(levels->system);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillmark
