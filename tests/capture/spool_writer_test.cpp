#include "capture/spool_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include <sys/resource.h>

#include "audio_dsp/sinc_parameters.hpp"
#include "support/recording_log_sink.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::vector<float> read_spool(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.size() % 4, 0U);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);  // little-endian host
  return samples;
}

// Queues `total` samples of `value` in blocks as a capture would, then lets go.
void run_writer(const fs::path& path, std::uint32_t rate, std::size_t total, float value) {
  auto [sender, receiver] = make_block_queue({1'000'000, 1});
  WriterThread writer = start_spool_writer(std::move(receiver), path, rate, "mic", nullptr);
  const std::size_t block = rate / 100;
  for (std::size_t sent = 0; sent < total; sent += block) {
    sender.send(SampleBlock(std::min(block, total - sent), value));
  }
  sender.release();
  ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

TEST(SpoolWriter, PassThroughWritesEverySampleThroughTheDcBlocker) {
  testing::TempDir dir;
  run_writer(dir.path() / "mic.f32", 16000, 1000, 0.5F);
  const auto samples = read_spool(dir.path() / "mic.f32");
  ASSERT_EQ(samples.size(), 1000U);
  EXPECT_EQ(samples[0], 0.5F);
  EXPECT_EQ(samples[1], 0.4975F);
  for (std::size_t i = 2; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0.995F * samples[i - 1]);
}

TEST(SpoolWriter, ResampledLengths) {
  struct Case {
    std::uint32_t rate;
    std::size_t queued;
    std::size_t written;
  };
  testing::TempDir dir;
  for (const Case c : {Case{48000, 48000, 16000}, Case{8000, 4000, 8000},
                       Case{44100, 44100 * 2, 32000}, Case{48000, 0, 0}}) {
    const fs::path path = dir.path() / ("system-" + std::to_string(c.rate) + ".f32");
    run_writer(path, c.rate, c.queued, 0.1F);
    EXPECT_EQ(fs::file_size(path), 4 * c.written) << c.rate;
  }
}

// A source that moves to a device of another rate: the old rate's samples
// are resampled to their end before the new rate's begin, so the file holds
// exactly what each part makes on its own, end to end, and the time base
// stays exact in spool samples.
TEST(SpoolWriter, ARateChangeGoesOnWhereTheOldRatesSamplesEnd) {
  struct Case {
    std::uint32_t from, to;
    std::size_t before, after;  // samples queued at each rate
  };
  testing::TempDir dir;
  for (const Case c : {Case{16000, 48000, 16000, 48000}, Case{48000, 16000, 48007, 1000},
                       Case{44100, 48000, 44100 + 7, 4801}, Case{48000, 44100, 0, 44100}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    const fs::path path = dir.path() / ("mic-" + std::to_string(c.from) + ".f32");
    auto [sender, receiver] = make_block_queue({1'000'000, 1});
    WriterThread writer = start_spool_writer(std::move(receiver), path, c.from, "mic", nullptr);
    for (std::size_t sent = 0; sent < c.before; sent += 480) {
      sender.send(SampleBlock(std::min<std::size_t>(480, c.before - sent), 0.5F));
    }
    sender.change_rate(c.from, c.to);
    for (std::size_t sent = 0; sent < c.after; sent += 480) {
      sender.send(SampleBlock(std::min<std::size_t>(480, c.after - sent), 0.5F));
    }
    sender.release();
    ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    const auto samples = read_spool(path);
    const std::uint64_t first = spool_samples_for(c.from, c.before);
    EXPECT_EQ(samples.size(), first + spool_samples_for(c.to, c.after));
    if (c.to == 16000) {
      // The new rate's samples pass straight through, the DC blocker going on.
      for (std::size_t i = first + 1; i < samples.size(); ++i) {
        ASSERT_FLOAT_EQ(samples[i] - 0.995F * samples[i - 1], 0.0F) << i;
      }
    }
  }
}

TEST(SpoolWriter, UncreatableFileEndsTheWriterAndDropsTheQueue) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "gone" / "mic.f32";
  auto [sender, receiver] = make_block_queue({1'000'000, 1});
  auto health = std::make_shared<SourceHealth>();
  WriterThread writer =
      start_spool_writer(std::move(receiver), path, 48000, "mic", nullptr, {}, health);
  // Ends by itself, with the sender still holding on: a missing folder does
  // not come back by waiting, and the page is told the source failed.
  ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(sender.send(SampleBlock(480, 0.1F)), SendResult::ReceiverGone);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(health->ended);
}

TEST(SpoolWriter, EmptiesAnExistingFile) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  std::ofstream(path) << "left over from before";
  run_writer(path, 16000, 0, 0.0F);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0U);
}

// A clock the test drives: sleeping moves it on at once, and each wait is
// kept, with an optional hook that runs after it (the world changing while
// the writer waits).
class FakeClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::steady_clock::duration wait) override {
    waits.push_back(wait);
    now_ += wait;
    if (after_wait) after_wait();
  }
  std::chrono::steady_clock::duration since_start() const { return now_ - start_; }

  std::vector<std::chrono::steady_clock::duration> waits;
  std::function<void()> after_wait;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point now_ = start_;
};

// A file that takes what its rule allows: a byte count per call (it may be
// short), or an error (the disk is full).
struct SinkLog {
  std::vector<std::byte> bytes;
  std::vector<std::size_t> calls;  // bytes asked for, per call
  std::function<expected<std::size_t, std::error_code>(std::size_t asked)> rule =
      [](std::size_t asked) { return asked; };
};

const std::error_code kDiskFull = std::make_error_code(std::errc::no_space_on_device);
const std::error_code kTooLarge = std::make_error_code(std::errc::file_too_large);

class LoggedSink final : public SpoolSink {
 public:
  explicit LoggedSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  expected<std::size_t, std::error_code> write_some(std::span<const std::byte> bytes) override {
    log_->calls.push_back(bytes.size());
    const auto allowed = log_->rule(bytes.size());
    if (!allowed) return unexpected(allowed.error());
    const std::size_t n = std::min(*allowed, bytes.size());
    log_->bytes.insert(log_->bytes.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

 private:
  std::shared_ptr<SinkLog> log_;
};

std::vector<float> samples_of(const std::vector<std::byte>& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

struct Fed {
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::uint64_t lost = 0;
  std::string stderr_text;
};

SpoolWriterLimits on(FakeClock& clock) {
  SpoolWriterLimits limits;
  limits.clock = &clock;
  return limits;
}

// 200 blocks of 160 samples at 16 kHz (two seconds), each block its own
// level, with `during(block)` run before each block is handed over.
Fed feed(std::function<void(Fed&, int block)> during) {
  Fed fed;
  ::testing::internal::CaptureStderr();
  {
    SpoolWriter writer(std::make_unique<LoggedSink>(fed.log), 16000, "mic", "/spool/mic.f32",
                       on(*fed.clock));
    for (int b = 0; b < 200; ++b) {
      during(fed, b);
      writer.write_block(b == 50 ? 480 : 0, SampleBlock(160, 0.001F * static_cast<float>(b)));
    }
    writer.finish(320);
    fed.lost = writer.samples_lost();
  }
  fed.stderr_text = ::testing::internal::GetCapturedStderr();
  return fed;
}

const std::vector<float>& reference() {
  static const std::vector<float> samples = samples_of(feed([](Fed&, int) {}).log->bytes);
  return samples;
}

// A spool file the disk refuses to create for want of space is tried again,
// waiting longer each time up to a second, while its audio waits in the
// queue; once it is made nothing of that audio is missing. Any other refusal
// ends the writer at once, without a wait.
TEST(SpoolWriter, ACreationRefusedForWantOfSpaceIsTriedAgainOnTheClock) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* what;
    std::error_code error;
    std::chrono::steady_clock::duration outage;
    std::vector<std::chrono::steady_clock::duration> waits;  // all of them
    bool made;
  };
  const Case cases[] = {
      {"disk full for 3 s",
       kDiskFull,
       seconds(3),
       {milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400),
        milliseconds(800), seconds(1), seconds(1)},
       true},
      {"an I/O error for 0.3 s",
       std::make_error_code(std::errc::io_error),
       milliseconds(300),
       {milliseconds(50), milliseconds(100), milliseconds(200)},
       true},
      {"no permission", std::make_error_code(std::errc::permission_denied), seconds(3), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    auto log = std::make_shared<SinkLog>();
    auto health = std::make_shared<SourceHealth>();
    SpoolWriterLimits limits = on(clock);
    const auto refused_from = clock.now();
    limits.create_file =
        [&](const fs::path&) -> expected<std::unique_ptr<SpoolSink>, std::error_code> {
      if (clock.now() - refused_from < c.outage) return unexpected(c.error);
      return std::unique_ptr<SpoolSink>(std::make_unique<LoggedSink>(log));
    };
    bool stuck_while_waiting = true;
    clock.after_wait = [&] { stuck_while_waiting &= health->stuck_since.load() != 0; };
    auto [sender, receiver] = make_block_queue({1'000'000, 1});
    for (int b = 0; b < 10; ++b) sender.send(SampleBlock(1600, 0.1F));
    ::testing::internal::CaptureStderr();
    WriterThread writer = start_spool_writer(std::move(receiver), "/spool/mic.f32", 16000, "mic",
                                             nullptr, limits, health);
    { const BlockSender done = std::move(sender); }
    ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + seconds(30)));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(clock.waits, c.waits);
    EXPECT_TRUE(stuck_while_waiting);
    if (c.made) {
      EXPECT_EQ(log->bytes.size(), 4U * 16000U);
      EXPECT_EQ(health->stuck_since.load(), 0);
      EXPECT_FALSE(health->ended.load());
    } else {
      EXPECT_TRUE(log->bytes.empty());
      EXPECT_TRUE(health->ended.load());
    }
  }
}

TEST(SpoolWriter, SilenceIsWrittenInItsPlace) {
  const auto& samples = reference();
  ASSERT_EQ(samples.size(), 200U * 160U + 480U + 320U);
  // The 480 zeros before block 50 meet a DC blocker that still remembers
  // block 49: they come out as its decay, then block 50 follows.
  EXPECT_EQ(samples[50 * 160 + 480], 0.995F * samples[50 * 160 + 479] + 0.001F * 50.0F);
}

TEST(SpoolWriter, PiecesOfEightKilobytesAndAHandOffEverySecond) {
  const Fed fed = feed([](Fed&, int) {});
  // 8 KiB pieces while data comes in; at 16,000 samples since the last
  // hand-off everything pending goes, and at the end the rest.
  for (std::size_t i = 0; i + 1 < fed.log->calls.size(); ++i) {
    EXPECT_LE(fed.log->calls[i], SpoolWriter::kPieceBytes) << "call " << i;
  }
  EXPECT_EQ(fed.log->calls.front(), SpoolWriter::kPieceBytes);
  EXPECT_EQ(fed.stderr_text, "");
  EXPECT_TRUE(fed.clock->waits.empty());
}

// However long the file refuses data, the writer keeps what it holds, waits
// (50 ms, doubling up to a second) and tries again, and once the file takes
// data again everything lands in its place: the file is the one an
// untroubled disk would have got.
TEST(SpoolWriter, RefusalsOfAnyLengthLoseNothing) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Refused from the first write of block 20 until the clock has moved on by
  // `outage`, with `error`.
  auto outage = [](std::chrono::steady_clock::duration length, std::error_code error) {
    return [length, error](Fed& fed, int b) {
      if (b != 20) return;
      fed.log->rule = [clock = fed.clock, length, error,
                       from = std::optional<std::chrono::steady_clock::duration>()](
                          std::size_t asked) mutable -> expected<std::size_t, std::error_code> {
        if (!from) from = clock->since_start();
        if (clock->since_start() - *from < length) return unexpected(error);
        return asked;
      };
    };
  };
  struct Case {
    const char* what;
    std::function<void(Fed&, int)> during;
    std::vector<std::chrono::steady_clock::duration> waits;  // the first ones
    std::string line;                                        // on standard error
  };
  const std::vector<std::chrono::steady_clock::duration> backing_off = {
      milliseconds(50),  milliseconds(100), milliseconds(200), milliseconds(400),
      milliseconds(800), seconds(1),        seconds(1),        seconds(1)};
  const Case cases[] = {
      {"three bytes a call, splitting samples",
       [](Fed& fed, int) { fed.log->rule = [](std::size_t) { return std::size_t{3}; }; },
       {},
       ""},
      {"disk full for 20 s", outage(seconds(20), kDiskFull), backing_off,
       "[audio_capture] mic: /spool/mic.f32 refused writes for 20.55 s (No space left on "
       "device); it takes data again\n"},
      {"an I/O error for 5 minutes",
       outage(seconds(300), std::make_error_code(std::errc::io_error)), backing_off,
       "[audio_capture] mic: /spool/mic.f32 refused writes for 300.55 s (Input/output error); "
       "it takes data again\n"},
      {"a file size limit lifted after 3 s",
       outage(seconds(3), kTooLarge),
       {milliseconds(50), milliseconds(100), milliseconds(200), milliseconds(400),
        milliseconds(800), seconds(1), seconds(1)},
       "[audio_capture] mic: /spool/mic.f32 refused writes for 3.55 s (File too large); it "
       "takes data again\n"},
      {"every other call refused",
       [](Fed& fed, int b) {
         if (b != 0) return;
         fed.log->rule =
             [n = 0](std::size_t asked) mutable -> expected<std::size_t, std::error_code> {
           if (++n % 2 == 0) return unexpected(kDiskFull);
           return asked;
         };
       },
       {milliseconds(50), milliseconds(50)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fed fed = feed(c.during);
    EXPECT_EQ(fed.lost, 0U);
    EXPECT_EQ(samples_of(fed.log->bytes), reference());
    ASSERT_GE(fed.clock->waits.size(), c.waits.size());
    EXPECT_TRUE(std::equal(c.waits.begin(), c.waits.end(), fed.clock->waits.begin()));
    for (const auto wait : fed.clock->waits) EXPECT_LE(wait, seconds(1));
    if (!c.line.empty()) {
      EXPECT_EQ(fed.stderr_text, c.line);
    }
  }
}

// While writes are refused the source's health says since when, so that the
// page can be told after two seconds; the first write that gets through
// clears it.
TEST(SpoolWriter, HealthSaysSinceWhenWritesAreStuck) {
  FakeClock clock;
  auto log = std::make_shared<SinkLog>();
  auto health = std::make_shared<SourceHealth>();
  SpoolWriter writer(std::make_unique<LoggedSink>(log), 16000, "mic", "/spool/mic.f32", on(clock),
                     health);
  writer.write_block(0, SampleBlock(16000, 0.1F));  // a hand-off
  EXPECT_EQ(health->stuck_since.load(), 0);
  const auto refused_from = clock.now();
  log->rule = [](std::size_t) -> expected<std::size_t, std::error_code> {
    return unexpected(kDiskFull);
  };
  std::vector<std::int64_t> seen;
  clock.after_wait = [&] {
    seen.push_back(health->stuck_since.load());
    if (clock.now() - refused_from >= std::chrono::seconds(4)) {
      log->rule = [](std::size_t asked) { return asked; };
    }
  };
  writer.write_block(0, SampleBlock(16000, 0.1F));
  ASSERT_FALSE(seen.empty());
  for (const std::int64_t since : seen) EXPECT_EQ(since, stuck_stamp(refused_from));
  EXPECT_EQ(health->stuck_since.load(), 0);
  EXPECT_EQ(log->bytes.size(), 2U * 4U * 16000U);
}

// A packet may hold seconds (a server that rendered ahead): it goes to the
// file in pieces, nothing of it is lost.
TEST(SpoolWriter, ABlockOfSecondsGoesInPieces) {
  auto log = std::make_shared<SinkLog>();
  SpoolWriter writer(std::make_unique<LoggedSink>(log), 16000, "mic", "/spool/mic.f32");
  writer.write_block(0, SampleBlock(3 * 16000, 0.25F));
  writer.finish(0);
  EXPECT_EQ(writer.samples_lost(), 0U);
  EXPECT_EQ(log->bytes.size(), 4U * 3U * 16000U);
  EXPECT_LE(*std::max_element(log->calls.begin(), log->calls.end()), SpoolWriter::kPieceBytes);
}

// A file size limit that is still there at the end is not waited for: it
// does not pass in this process. The file keeps what it took, and one line
// says how much audio is not in it.
TEST(SpoolWriter, AtTheEndAFileSizeLimitEndsTheWaiting) {
  FakeClock clock;
  auto log = std::make_shared<SinkLog>();
  ::testing::internal::CaptureStderr();
  SpoolWriter writer(std::make_unique<LoggedSink>(log), 16000, "mic", "/spool/mic.f32", on(clock));
  writer.write_block(0, SampleBlock(16000, 0.1F));  // a hand-off: 64,000 bytes go
  log->rule = [](std::size_t) -> expected<std::size_t, std::error_code> {
    return unexpected(kTooLarge);
  };
  writer.write_block(0, SampleBlock(1600, 0.1F));  // held: less than a piece
  writer.finish(0);
  EXPECT_EQ(writer.samples_lost(), 1600U);
  EXPECT_TRUE(clock.waits.empty());
  EXPECT_EQ(log->bytes.size(), 64000U);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio_capture] mic: /spool/mic.f32 refused the rest (File too large); 0.10 s of "
            "audio are not in it\n");
}

// The process may write files up to `bytes` long while this lives, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG instead of
// ending the process; both are put back when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ok_ = ok_ && old_handler_ != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }

  bool ok() const { return ok_; }
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    if (old_handler_ != SIG_ERR) std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_ERR;
  bool ok_ = false;
  bool lifted_ = false;
};

// A real file that stops taking bytes in the middle of a sample (the system
// writes up to the size limit, then refuses with EFBIG) and takes them again
// once the limit is lifted while the writer waits: the writer finishes the
// torn sample where it broke off, so the file ends up whole samples only,
// each at its own index.
TEST(SpoolWriter, AFileRefusedInTheMiddleOfASampleHoldsEverySampleInPlace) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  constexpr rlim_t kLimit = 2 * SpoolWriter::kPieceBytes + 4 * 100 + 3;
  {
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.ok());
    FakeClock clock;
    clock.after_wait = [&] {
      if (clock.waits.size() == 3) {
        EXPECT_EQ(fs::file_size(path), kLimit) << "the limit was never reached";
        limit.lift();
      }
    };
    auto file = create_spool_file(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    SpoolWriter writer(std::move(*file), 16000, "mic", path, on(clock));
    for (int b = 0; b < 200; ++b) {
      writer.write_block(b == 50 ? 480 : 0, SampleBlock(160, 0.001F * static_cast<float>(b)));
    }
    writer.finish(320);
    EXPECT_EQ(writer.samples_lost(), 0U);
    EXPECT_EQ(clock.waits.size(), 3U);
  }
  const auto samples = read_spool(path);
  const auto& full = reference();
  ASSERT_EQ(samples.size(), full.size());
  const auto differ = std::mismatch(samples.begin(), samples.end(), full.begin()).first;
  EXPECT_TRUE(differ == samples.end())
      << "sample " << differ - samples.begin() << " reads back as " << *differ;
}

// A disk that does not answer, stood in for by a file that blocks until the
// test lets it go: the writer takes no more blocks meanwhile, so the queue
// holds them within its bound, and only blocks past the bound are dropped.
// Once the disk answers, the file holds every sample that was kept, in
// place, and exactly the dropped length as silence.
TEST(SpoolWriter, OnlyAudioPastTheQueuesBoundBecomesSilence) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
  };
  class BlockingSink final : public SpoolSink {
   public:
    BlockingSink(std::shared_ptr<Gate> gate, std::shared_ptr<SinkLog> log)
        : gate_(std::move(gate)), inner_(std::move(log)) {}
    expected<std::size_t, std::error_code> write_some(std::span<const std::byte> bytes) override {
      std::unique_lock lock(gate_->mutex);
      gate_->entered = true;
      gate_->changed.notify_all();
      gate_->changed.wait(lock, [this] { return gate_->open; });
      return inner_.write_some(bytes);
    }

   private:
    std::shared_ptr<Gate> gate_;
    LoggedSink inner_;
  };
  auto gate = std::make_shared<Gate>();
  auto log = std::make_shared<SinkLog>();
  // Ten blocks of 2,048 samples (a piece each) may wait; one is in the writer.
  auto [sender, receiver] = make_block_queue({10 * 2048, 1});
  WriterThread writer([receiver = std::move(receiver), gate, log]() mutable {
    SpoolWriter spool(std::make_unique<BlockingSink>(gate, log), 16000, "mic", "/spool/mic.f32");
    while (auto block = receiver.receive())
      spool.write_block(block->silence_before, block->samples);
    spool.finish(receiver.trailing_silence());
  });
  sender.send(SampleBlock(2048, 1.0F));
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  std::size_t dropped = 0;
  for (int b = 2; b <= 30; ++b) {
    if (sender.send(SampleBlock(2048, static_cast<float>(b))) == SendResult::Dropped) ++dropped;
  }
  EXPECT_EQ(dropped, 19U);
  sender.send(SampleBlock(2048, 31.0F));  // still dropped: the queue is full
  {
    const std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  sender.send(SampleBlock(2048, 32.0F));  // may or may not find room; either way in place
  sender.release();
  ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  const auto samples = samples_of(log->bytes);
  ASSERT_EQ(samples.size(), 32U * 2048U);
  // Blocks 1 to 11 are there (their first sample, past the DC blocker's
  // start, is the level plus the decay of the one before), then silence.
  for (std::size_t b = 1; b <= 11; ++b) EXPECT_GT(samples[(b - 1) * 2048], 0.5F) << b;
  for (std::size_t b = 12; b <= 31; ++b) {
    EXPECT_LT(std::fabs(samples[(b - 1) * 2048 + 2047]), 0.01F) << b;
  }
}

// Silence put in before blocks is logged once when it first comes and then
// summed up when the source ends: a source that keeps lagging must not write
// a line per packet. A clean source's summary is only a debug line.
TEST(SpoolWriter, SilenceIsLoggedOnceAndSummedUpAtTheEnd) {
  for (const bool lagging : {true, false}) {
    const testing::TempDir dir;
    testing::RecordingLogSink log(/*debug=*/false);
    auto [sender, receiver] = make_block_queue({1'000'000, 1});
    WriterThread writer =
        start_spool_writer(std::move(receiver), dir.path() / "mic.f32", 16000, "mic", nullptr);
    for (int i = 0; i < 5; ++i) sender.send(SampleBlock(160, 0.1F), lagging ? 1600 : 0);
    sender.release();
    ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    const auto gaps = log.lines_of("gap-filled");
    const auto summaries = log.lines_of("source-summary");
    if (!lagging) {
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].message,
              "mic source: 0.10 s of silence filled in mic.f32 (the source lagged, or blocks were "
              "dropped)");
    ASSERT_EQ(summaries.size(), 1U);
    EXPECT_EQ(summaries[0].message,
              "mic source done: 0.05 s received, 5 stretch(es) of silence filled (0.50 s), "
              "0 block(s) dropped while the disk did not keep up");
    EXPECT_EQ(log.lines().size(), 2U);
  }
}

}  // namespace
}  // namespace quillmark
