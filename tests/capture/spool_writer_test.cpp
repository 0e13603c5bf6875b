#include "capture/spool_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/resource.h>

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

TEST(SpoolWriter, UncreatableFileEndsTheWriterAndDropsTheQueue) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "gone" / "mic.f32";
  auto [sender, receiver] = make_block_queue({1'000'000, 1});
  WriterThread writer = start_spool_writer(std::move(receiver), path, 48000, "mic", nullptr);
  // Ends by itself, with the sender still holding on.
  ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(sender.send(SampleBlock(480, 0.1F)), SendResult::ReceiverGone);
  EXPECT_FALSE(fs::exists(path));
}

TEST(SpoolWriter, EmptiesAnExistingFile) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  std::ofstream(path) << "left over from before";
  run_writer(path, 16000, 0, 0.0F);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0U);
}

// A file that takes what its rule allows: a byte count per call (it may be
// short), or nothing, meaning the disk is full.
struct SinkLog {
  std::vector<std::byte> bytes;
  std::vector<std::size_t> calls;  // bytes asked for, per call
  std::function<std::optional<std::size_t>(std::size_t asked)> rule = [](std::size_t asked) {
    return asked;
  };
};

class LoggedSink final : public SpoolSink {
 public:
  explicit LoggedSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
  expected<std::size_t, std::error_code> write_some(std::span<const std::byte> bytes) override {
    log_->calls.push_back(bytes.size());
    const auto allowed = log_->rule(bytes.size());
    if (!allowed) return unexpected(std::make_error_code(std::errc::no_space_on_device));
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
  std::uint64_t lost = 0;
  std::string stderr_text;
};

// 200 blocks of 160 samples at 16 kHz (two seconds), each block its own
// level, with `during(block)` set before each block is handed over.
Fed feed(std::function<void(SinkLog&, int block)> during, SpoolWriterLimits limits = {}) {
  Fed fed;
  ::testing::internal::CaptureStderr();
  {
    SpoolWriter writer(std::make_unique<LoggedSink>(fed.log), 16000, "mic", "/spool/mic.f32",
                       limits);
    for (int b = 0; b < 200; ++b) {
      during(*fed.log, b);
      writer.write_block(b == 50 ? 480 : 0, SampleBlock(160, 0.001F * static_cast<float>(b)));
    }
    fed.log->rule = [](std::size_t asked) { return asked; };
    writer.finish(320);
    fed.lost = writer.samples_lost();
  }
  fed.stderr_text = ::testing::internal::GetCapturedStderr();
  return fed;
}

const std::vector<float>& reference() {
  static const std::vector<float> samples = samples_of(feed([](SinkLog&, int) {}).log->bytes);
  return samples;
}

TEST(SpoolWriter, SilenceIsWrittenInItsPlace) {
  const auto& samples = reference();
  ASSERT_EQ(samples.size(), 200U * 160U + 480U + 320U);
  // The 480 zeros before block 50 meet a DC blocker that still remembers
  // block 49: they come out as its decay, then block 50 follows.
  EXPECT_EQ(samples[50 * 160 + 480], 0.995F * samples[50 * 160 + 479] + 0.001F * 50.0F);
}

TEST(SpoolWriter, PiecesOfEightKilobytesAndAHandOffEverySecond) {
  const Fed fed = feed([](SinkLog&, int) {});
  // 8 KiB pieces while data comes in; at 16,000 samples since the last
  // hand-off everything pending goes, and at the end the rest.
  for (std::size_t i = 0; i + 1 < fed.log->calls.size(); ++i) {
    EXPECT_LE(fed.log->calls[i], SpoolWriter::kPieceBytes) << "call " << i;
  }
  EXPECT_EQ(fed.log->calls.front(), SpoolWriter::kPieceBytes);
  EXPECT_EQ(fed.stderr_text, "");
}

TEST(SpoolWriter, ShortWritesAndRefusalsWithinTheBacklogLoseNothing) {
  struct Case {
    const char* what;
    std::function<void(SinkLog&, int)> during;
  };
  const Case cases[] = {
      {"three bytes a call, splitting samples",
       [](SinkLog& log, int) { log.rule = [](std::size_t) { return std::size_t{3}; }; }},
      {"disk full for a second, then space again",
       [](SinkLog& log, int b) {
         log.rule = [b](std::size_t asked) -> std::optional<std::size_t> {
           if (b >= 20 && b < 120) return std::nullopt;
           return asked;
         };
       }},
      {"every other call refused",
       [](SinkLog& log, int) {
         log.rule = [n = 0](std::size_t asked) mutable -> std::optional<std::size_t> {
           if (++n % 2 == 0) return std::nullopt;
           return asked;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fed fed = feed(c.during);
    EXPECT_EQ(fed.lost, 0U);
    EXPECT_EQ(samples_of(fed.log->bytes), reference());
    EXPECT_EQ(fed.stderr_text, "");
  }
}

// A packet may hold seconds (a server that rendered ahead): a block longer
// than the backlog goes to the file in pieces, nothing of it is lost.
TEST(SpoolWriter, ABlockLongerThanTheBacklogLosesNothing) {
  auto log = std::make_shared<SinkLog>();
  SpoolWriter writer(std::make_unique<LoggedSink>(log), 16000, "mic", "/spool/mic.f32");
  writer.write_block(0, SampleBlock(3 * 16000, 0.25F));
  writer.finish(0);
  EXPECT_EQ(writer.samples_lost(), 0U);
  EXPECT_EQ(log->bytes.size(), 4U * 3U * 16000U);
}

// Refused for longer than the backlog holds: the samples past it are lost and
// written as silence once the file takes data again, so every later sample
// still lands at its own index.
TEST(SpoolWriter, ALongerRefusalBecomesSilenceInPlace) {
  SpoolWriterLimits limits;
  limits.backlog_samples = 4000;
  const Fed fed = feed(
      [](SinkLog& log, int b) {
        log.rule = [b](std::size_t asked) -> std::optional<std::size_t> {
          if (b >= 20 && b < 120) return std::nullopt;
          return asked;
        };
      },
      limits);
  const auto samples = samples_of(fed.log->bytes);
  const auto& full = reference();
  ASSERT_EQ(samples.size(), full.size());
  ASSERT_GT(fed.lost, 10000U);
  std::size_t first_zero = samples.size();
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == full[i]) continue;
    ASSERT_EQ(samples[i], 0.0F) << i;
    first_zero = std::min(first_zero, i);
    ++zeros;
  }
  EXPECT_EQ(zeros, fed.lost);
  // One gap, right after the backlog that was kept.
  EXPECT_EQ(samples[first_zero + fed.lost], full[first_zero + fed.lost]);
  EXPECT_NE(fed.stderr_text.find("[audio_capture] mic: /spool/mic.f32 refused writes for "),
            std::string::npos)
      << fed.stderr_text;
  EXPECT_NE(fed.stderr_text.find("(No space left on device); "), std::string::npos);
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
// writes up to the size limit, then refuses) and later takes them again: the
// writer finishes the torn sample where it broke off, so the file ends up
// whole samples only, each at its own index.
TEST(SpoolWriter, AFileRefusedInTheMiddleOfASampleHoldsEverySampleInPlace) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  constexpr rlim_t kLimit = 2 * SpoolWriter::kPieceBytes + 4 * 100 + 3;
  {
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.ok());
    auto file = create_spool_file(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    SpoolWriter writer(std::move(*file), 16000, "mic", path);
    // The blocks and silence of reference(), the file refusing from the
    // limit's byte until block 120.
    for (int b = 0; b < 200; ++b) {
      if (b == 120) {
        EXPECT_EQ(fs::file_size(path), kLimit) << "the limit was never reached";
        limit.lift();
      }
      writer.write_block(b == 50 ? 480 : 0, SampleBlock(160, 0.001F * static_cast<float>(b)));
    }
    writer.finish(320);
    EXPECT_EQ(writer.samples_lost(), 0U);
  }
  const auto samples = read_spool(path);
  const auto& full = reference();
  ASSERT_EQ(samples.size(), full.size());
  const auto differ = std::mismatch(samples.begin(), samples.end(), full.begin()).first;
  EXPECT_TRUE(differ == samples.end())
      << "sample " << differ - samples.begin() << " reads back as " << *differ;
}

TEST(SpoolWriter, AFileThatKeepsRefusingEndsTheSourceWithOneLine) {
  SpoolWriterLimits limits;
  limits.give_up_after = std::chrono::milliseconds(0);
  auto log = std::make_shared<SinkLog>();
  ::testing::internal::CaptureStderr();
  SpoolWriter writer(std::make_unique<LoggedSink>(log), 16000, "loopback", "/spool/system.f32",
                     limits);
  writer.write_block(0, SampleBlock(16000, 0.1F));  // a hand-off: 64,000 bytes go
  log->rule = [](std::size_t) { return std::nullopt; };
  writer.write_block(0, SampleBlock(16000, 0.1F));
  EXPECT_TRUE(writer.ended());
  writer.write_block(0, SampleBlock(16000, 0.1F));  // nothing more is tried
  writer.finish(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio_capture] loopback stream error: /spool/system.f32: No space left on device\n");
  EXPECT_EQ(log->bytes.size(), 64000U);
}

// A writer thread whose file refuses for good (/dev/full answers every write
// with "No space left on device") ends its source: one line, the queue let
// go like that of a writer whose file could not be made, the claim released.
TEST(SpoolWriter, TheThreadOfAnEndedSourceLetsGoOfItsQueueAndClaim) {
  auto [sender, receiver] = make_block_queue({1'000'000, 1});
  SpoolWriterLimits limits;
  limits.give_up_after = std::chrono::milliseconds(0);
  auto claim = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = claim;
  ::testing::internal::CaptureStderr();
  WriterThread writer =
      start_spool_writer(std::move(receiver), "/dev/full", 16000, "mic", std::move(claim), limits);
  EXPECT_EQ(sender.send(SampleBlock(16000, 0.1F)), SendResult::Queued);
  ASSERT_TRUE(writer.finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[audio_capture] mic stream error: /dev/full: No space left on device\n");
  EXPECT_EQ(sender.send(SampleBlock(160, 0.1F)), SendResult::ReceiverGone);
  EXPECT_TRUE(watch.expired());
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
