#include "capture/capture_streams.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
  SourceContext make(StreamConfig config, CaptureSource source = CaptureSource::Microphone,
                     const AudioDeviceLayer* other_clock = nullptr) {
    // Every packet a block of its own, so that each can be read back.
    BlockQueueLimits limits = block_queue_limits(config.sample_rate);
    limits.min_block_samples = 1;
    auto [sender, r] = make_block_queue(limits);
    receiver.emplace(std::move(r));
    return SourceContext(std::move(sender), other_clock ? *other_clock : clock,
                         ScriptedAudioLayer::origin(), stop, levels, config, source);
  }
  // Everything queued so far; the queue must have ended (the context gone).
  std::vector<QueuedBlock> drain() {
    std::vector<QueuedBlock> blocks;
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
    context.on_data(std::vector<float>{0.5F, 0.3F, -0.9F, -0.7F}, {});
    context.on_data(std::vector<float>{0.0F, 0.0F}, {});  // a quieter block keeps the higher peak
    EXPECT_EQ(context.samples_sent(), 3U);
  }
  const auto blocks = drain();
  ASSERT_EQ(blocks.size(), 2U);
  ASSERT_EQ(blocks[0].samples.size(), 2U);
  EXPECT_FLOAT_EQ(blocks[0].samples[0], 0.4F);
  EXPECT_FLOAT_EQ(blocks[0].samples[1], -0.8F);
  EXPECT_EQ(blocks[1].samples, (SampleBlock{0.0F}));
  EXPECT_EQ(blocks[1].silence_before, 0U);
  EXPECT_FLOAT_EQ(level_of(levels->system_level), 0.8F);
  EXPECT_EQ(levels->mic_level.load(), 0U);
}

// A stream that cannot say when it captured: each packet counts as captured
// just before it arrived. The silence travels as a count with the late block:
// however long the gap, the callback allocates nothing for it.
TEST_F(SourceContextTest, LagBeyondATenthOfASecondIsFilledWithSilenceFirst) {
  struct Case {
    const char* what;
    std::uint32_t rate;
    std::uint64_t expected_at_second_block;  // what the clock says when block 2 arrives
    std::uint64_t zeros;                     // silence queued before block 2
  };
  constexpr std::size_t m = 480;  // each block's mono length
  const Case cases[] = {
      {"lag of exactly r/10", 48000, m + m + 4800, 0},
      {"one sample more", 48000, m + m + 4801, 4801},
      {"five seconds late", 48000, 240000, 240000 - m - m},
      {"an hour late", 48000, 48000ULL * 3600, 48000ULL * 3600 - m - m},
      {"odd rate, floor(r/10)", 44100, m + m + 4411, 4411},
      {"source ahead of the clock", 48000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudioLayer fresh_clock;
    std::uint64_t sent = 0;
    {
      SourceContext context = make({c.rate, 1}, CaptureSource::Microphone, &fresh_clock);
      context.on_data(std::vector<float>(m, 0.1F), {});  // at the reference time: no lag
      const double seconds = (static_cast<double>(c.expected_at_second_block) + 0.5) / c.rate;
      fresh_clock.advance_clock_to(
          std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
      context.on_data(std::vector<float>(m, 0.1F), {});
      sent = context.samples_sent();
    }
    const auto blocks = drain();
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[1].samples.size(), m);
    EXPECT_EQ(blocks[1].silence_before, c.zeros);
    // The late block ends where the clock says.
    EXPECT_EQ(sent, c.zeros == 0 ? 2 * m : c.expected_at_second_block);
  }
}

// A stream that says when each packet was captured: the lag is measured by
// that, whenever the packet arrives. 10 ms packets at 48 kHz, the first
// captured and delivered at the reference time; the second as each case
// says.
TEST_F(SourceContextTest, TheLagIsMeasuredByWhenTheAudioWasCaptured) {
  struct Case {
    const char* what;
    std::uint64_t captured;            // the second packet's first frame, in samples
    std::chrono::nanoseconds arrives;  // the clock when it is delivered
    bool discontinuity;
    std::uint64_t zeros;  // silence queued before it
  };
  constexpr std::uint32_t rate = 48000;
  constexpr std::size_t m = 480;
  const Case cases[] = {
      {"late but complete: two seconds in the audio system", m, 2010ms, false, 0},
      {"late but complete: a minute", m, 60s, false, 0},
      {"a device gone quiet for two seconds", m + 96000, 2010ms, false, 96000},
      {"the same, delivered late as well", m + 96000, 5s, false, 96000},
      {"jitter below a tenth of a second", m + 4320, 100ms, false, 0},
      {"jitter, a lag of exactly a tenth of a second", m + 4800, 110ms, false, 0},
      {"a lag one sample beyond it, delivered late", m + 4801, 2s, false, 4801},
      {"captured before the samples ahead of it end", m / 2, 5ms, false, 0},
      {"a reported discontinuity of 50 ms", m + 2400, 60ms, true, 2400},
      {"an overrun of two seconds, delivered late", m + 96000, 4s, true, 96000},
      {"a discontinuity that lost nothing", m, 10ms, true, 0},
  };
  // Half a sample past the frame, so that rate × seconds truncates to it.
  const auto at_sample = [](std::uint64_t sample) {
    const double seconds = (static_cast<double>(sample) + 0.5) / rate;
    return ScriptedAudioLayer::origin() +
           std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAudioLayer fresh_clock;
    std::uint64_t sent = 0;
    {
      SourceContext context = make({rate, 1}, CaptureSource::Microphone, &fresh_clock);
      context.on_data(std::vector<float>(m, 0.1F),
                      {.captured = at_sample(0), .discontinuity = false});
      fresh_clock.advance_clock_to(c.arrives);
      context.on_data(std::vector<float>(m, 0.1F),
                      {.captured = at_sample(c.captured), .discontinuity = c.discontinuity});
      sent = context.samples_sent();
    }
    const auto blocks = drain();
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].silence_before, 0U);
    EXPECT_EQ(blocks[1].silence_before, c.zeros);
    EXPECT_EQ(sent, 2 * m + c.zeros);  // the block starts where its audio was captured
  }
}

TEST_F(SourceContextTest, AfterStopBlocksAreDiscardedAndTheMeterIsLeftAlone) {
  {
    SourceContext context = make({16000, 1});
    stop->store(true);
    context.on_data(std::vector<float>{0.9F, 0.9F}, {});
    EXPECT_EQ(context.samples_sent(), 0U);
  }
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(levels->mic_level.load(), 0U);
}

TEST_F(SourceContextTest, AGoneWriterDropsBlocksButTheMeterStillWorks) {
  SourceContext context = make({16000, 1});
  receiver.reset();
  context.on_data(std::vector<float>{0.5F}, {});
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

// A clock that fails on demand: the one thing a data callback asks of the
// layer while it works.
class FailingClock final : public AudioDeviceLayer {
 public:
  std::unique_ptr<AudioDevice> default_device(DataFlow) override { return nullptr; }
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice&, StreamConfig, std::unique_ptr<StreamCallbacks>) override {
    return unexpected(std::string("none"));
  }
  std::chrono::steady_clock::time_point now() const override {
    if (failure) std::rethrow_exception(failure);
    return ScriptedAudioLayer::origin();
  }
  std::exception_ptr failure;
};

// Nothing thrown inside a data callback reaches the audio system: the source
// ends like a stream error, with its line, its queue ends after what was
// queued, and later packets and errors of that stream are ignored.
TEST_F(SourceContextTest, AFailureInsideTheCallbackEndsTheSourceLikeAStreamError) {
  struct Case {
    std::exception_ptr failure;
    const char* line;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()),
       "[audio_capture] mic stream error: Cannot allocate memory\n"},
      {std::make_exception_ptr(std::runtime_error("clock gone")),
       "[audio_capture] mic stream error: clock gone\n"},
      {std::make_exception_ptr(42), "[audio_capture] mic stream error: Unknown error\n"},
  };
  for (const Case& c : cases) {
    FailingClock failing;
    SourceContext context = make({16000, 1}, CaptureSource::Microphone, &failing);
    context.on_data(std::vector<float>{0.25F}, {});
    failing.failure = c.failure;
    ::testing::internal::CaptureStderr();
    context.on_data(std::vector<float>{0.5F}, {});
    failing.failure = nullptr;
    context.on_data(std::vector<float>{0.75F}, {});
    context.on_error("Entity killed");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    const auto blocks = drain();  // ends although the context still exists
    ASSERT_EQ(blocks.size(), 1U);
    EXPECT_EQ(blocks[0].samples, (SampleBlock{0.25F}));
  }
}

// run_capture on the scripted layer, in a recording folder of its own.
class RunCaptureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (thread.joinable()) finish();  // a test that gave up half-way
  }
  void start() {
    thread = std::thread([this] { ended = run_capture(layer, spools(), stop, levels); });
  }
  void finish() {
    request_stop(*stop);
    thread.join();
  }
  std::filesystem::path mic_path() const { return dir.path() / "mic.f32"; }
  std::filesystem::path system_path() const { return dir.path() / "system.f32"; }
  SpoolPaths spools() const { return {mic_path(), system_path(), nullptr, {}, kWriterWaitBound}; }

  // Packets all at the clock's origin: no gap filling, whatever order the
  // two stream threads run in.
  static ScriptedDevice device(DataFlow flow, StreamConfig config, std::size_t packets,
                               std::size_t frames) {
    ScriptedDevice d;
    d.flow = flow;
    d.config = config;
    for (std::size_t i = 0; i < packets; ++i) {
      d.packets.push_back(
          {.at = 0ns, .samples = std::vector<float>(frames * config.channels, 0.25F)});
    }
    return d;
  }

  TempDir dir;
  ScriptedAudioLayer layer;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CaptureLevels> levels = std::make_shared<CaptureLevels>();
  std::thread thread;
  CaptureEnd ended = CaptureEnd::WritersPending;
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
  EXPECT_EQ(ended, CaptureEnd::Complete);
  EXPECT_EQ(read_spool(mic_path()).size(), 50U * 160U);  // 16 kHz passes straight through
  EXPECT_NEAR(static_cast<double>(read_spool(system_path()).size()), 30.0 * 160.0, 1.0);
}

// Both sources at 16 kHz, so the files hold exactly what was queued. The
// microphone's packets from 0.5 s on are held up until 3 s and then arrive in
// a burst: they land in place, the file is the two seconds captured. The
// system audio's device is quiet from 0.5 s to 2.5 s: those two seconds are
// silence, and what follows lands at 2.5 s.
TEST_F(RunCaptureTest, ALateDeliveryLandsInPlaceAndOnlyMissingAudioBecomesSilence) {
  constexpr auto kHalfSample = 31us;  // rate × seconds truncates to the frame
  ScriptedDevice mic = device(DataFlow::Capture, {16000, 1}, 0, 0);
  for (int i = 0; i < 200; ++i) {
    const auto captured = i * 10ms + kHalfSample;
    mic.packets.push_back(
        {.at = i < 50 ? captured : std::max<std::chrono::nanoseconds>(captured, 3s),
         .samples = std::vector<float>(160, 0.25F),
         .captured = captured});
  }
  ScriptedDevice system = device(DataFlow::Render, {16000, 2}, 0, 0);
  for (int i = 0; i < 100; ++i) {
    const auto captured = (i < 50 ? i * 10ms : 2500ms + (i - 50) * 10ms) + kHalfSample;
    system.packets.push_back(
        {.at = captured, .samples = std::vector<float>(320, 0.25F), .captured = captured});
  }
  layer.set_default(DataFlow::Capture, mic);
  layer.set_default(DataFlow::Render, system);
  start();
  layer.wait_until_played(2);
  finish();
  EXPECT_EQ(read_spool(mic_path()).size(), 200U * 160U);
  const std::vector<float> system_samples = read_spool(system_path());
  ASSERT_EQ(system_samples.size(), 40000U + 50U * 160U);
  // The DC blocker turns each step of the input into a step of the output:
  // down where the device went quiet, up where it came back, and nothing
  // but its decay in between.
  const auto step = [&](std::size_t i) {
    return system_samples[i] - 0.995F * system_samples[i - 1];
  };
  EXPECT_NEAR(step(8000), -0.25F, 1e-6F);
  for (std::size_t i = 8001; i < 40000; ++i) ASSERT_NEAR(step(i), 0.0F, 1e-7F) << i;
  EXPECT_NEAR(step(40000), 0.25F, 1e-6F);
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
    const SpoolPaths spools{
        folder.path() / "mic.f32", folder.path() / "system.f32", nullptr, {}, kWriterWaitBound};
    std::thread capture([&] { run_capture(fresh, spools, fresh_stop, fresh_levels); });
    fresh.wait_until_played(1);
    request_stop(*fresh_stop);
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
  mic.packets.push_back({.at = 0ns, .error = "Entity killed"});
  layer.set_default(DataFlow::Capture, mic);
  layer.set_default(DataFlow::Render, device(DataFlow::Render, {16000, 2}, 10, 160));
  ::testing::internal::CaptureStderr();
  start();
  layer.wait_until_played(2);
  // The failed stream let go of its callbacks at once, before any stop.
  EXPECT_EQ(layer.callbacks_released(), 1);
  finish();
  EXPECT_TRUE(levels->mic);  // it did start...
  // ...but the page reads it as failed from its error on.
  EXPECT_FALSE(source_live(*levels, CaptureSource::Microphone, std::chrono::steady_clock::now()));
  EXPECT_TRUE(source_live(*levels, CaptureSource::SystemAudio, std::chrono::steady_clock::now()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio_capture] mic stream error: Entity killed\n");
  EXPECT_EQ(read_spool(mic_path()).size(), 4U * 160U);
  EXPECT_EQ(read_spool(system_path()).size(), 10U * 160U);
}

// A file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored as every recording
// program does): the writer waits at the limit instead of ending its source,
// the page reads the source as failed, and only the stop ends the waiting,
// with each file holding exactly what the limit let in.
TEST_F(RunCaptureTest, AFileSizeLimitHoldsTheSourceAsFailedUntilTheStop) {
  layer.set_default(DataFlow::Capture, device(DataFlow::Capture, {16000, 1}, 200, 160));
  layer.set_default(DataFlow::Render, device(DataFlow::Render, {16000, 2}, 200, 160));
  constexpr rlim_t kLimit = 40000;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ::testing::internal::CaptureStderr();
  start();
  layer.wait_until_played(2);
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Both files at the limit, their writers waiting on it: a write still on
  // its way also reads as begun and not yet done, until it is done. And the
  // flags, which the capture thread writes once it has tried both sources,
  // possibly after a writer reached the limit.
  const auto at_limit = [this](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == kLimit && !error;
  };
  const auto read_as_failed_later = [&] {
    const auto later = std::chrono::steady_clock::now() + kStuckWriteLimit + 1s;
    return at_limit(mic_path()) && at_limit(system_path()) && levels->mic && levels->system &&
           !source_live(*levels, CaptureSource::Microphone, later) &&
           !source_live(*levels, CaptureSource::SystemAudio, later);
  };
  while (!read_as_failed_later() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(read_as_failed_later());
  EXPECT_TRUE(source_live(*levels, CaptureSource::Microphone, std::chrono::steady_clock::now()));
  finish();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(ended, CaptureEnd::Complete);
  EXPECT_EQ(std::filesystem::file_size(mic_path()), kLimit);
  EXPECT_EQ(std::filesystem::file_size(system_path()), kLimit);
  const std::string text = ::testing::internal::GetCapturedStderr();
  for (const std::string label : {"mic: ", "loopback: "}) {
    EXPECT_NE(text.find("[audio_capture] " + label), std::string::npos) << text;
  }
  EXPECT_NE(text.find(" refused the rest (File too large); 1.38 s of audio are not in it\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("stream error"), std::string::npos) << text;
}

// A disk that stops answering, stood in for by a FIFO nobody reads: the
// writer blocks in write, the queue stays within its bound (the rest is
// dropped and counted), the source reads as failed once the write has been
// stuck for two seconds, and the stop returns after its wait without the
// writer. Once the "disk" answers again the writer writes what was queued
// and silence for what was dropped, and only then lets go of its claim.
TEST_F(RunCaptureTest, AStalledDiskBoundsTheQueueAndTheStopWait) {
  ASSERT_EQ(::mkfifo(mic_path().c_str(), 0600), 0);
  const int reader = ::open(mic_path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  constexpr std::size_t kPackets = 2000;  // twenty seconds at 16 kHz, at once
  layer.set_default(DataFlow::Capture, device(DataFlow::Capture, {16000, 1}, kPackets, 160));
  auto claim = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = claim;
  SpoolPaths paths = spools();
  paths.keep_alive = std::move(claim);
  paths.stop_wait = std::chrono::milliseconds(200);
  paths.queue_seconds = 4;  // a short bound, so that twenty seconds overrun it
  ::testing::internal::CaptureStderr();
  thread = std::thread(
      [this, paths = std::move(paths)] { ended = run_capture(layer, paths, stop, levels); });
  layer.wait_until_played(1);
  while (levels->mic_health.stuck_since == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(source_live(*levels, CaptureSource::Microphone,
                           std::chrono::steady_clock::now() + kStuckWriteLimit + 1s));
  finish();
  EXPECT_EQ(ended, CaptureEnd::WritersPending);
  EXPECT_FALSE(watch.expired());  // the writer still holds the recording

  std::size_t bytes = 0;
  std::vector<char> chunk(65536);
  for (;;) {
    const ssize_t n = ::read(reader, chunk.data(), chunk.size());
    if (n == 0) break;  // the writer closed the file
    if (n > 0) {
      bytes += static_cast<std::size_t>(n);
    } else {
      ASSERT_EQ(errno, EAGAIN);
      std::this_thread::sleep_for(1ms);
    }
  }
  ::close(reader);
  while (!watch.expired()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(bytes, 4 * kPackets * 160);  // every sample in its place, dropped ones as silence
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("[audio_capture] mic: "), std::string::npos) << text;
  EXPECT_NE(
      text.find(" of audio) dropped while the disk did not keep up; they are silence in mic.f32\n"),
      std::string::npos)
      << text;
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
