/*
 * Converts one source's queued blocks to 16 kHz floats and appends them to a file that may refuse
 * data for a while. The thread body takes blocks from the queue and hands them to the writer,
 * where samples pass through the resampler and the DC filter into a byte buffer that is then
 * drained to the sink. Refusals are waited out on that same thread, so no further block is
 * received meanwhile. Resampler, filter and buffer carry state from block to block without a lock:
 * samples must go in in file order, from one thread, with finish last.
 */
#include "capture/spool_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "common/private_files.hpp"

namespace quillmark {
namespace {

constexpr std::size_t kSampleBytes = sizeof(float);
// Silence goes through the resampler in pieces of this many samples, so a
// gap of any length costs no more memory than a block.
constexpr std::size_t kSilencePiece = 4096;

constexpr std::array<float, kSilencePiece> kSilence{};

// Owns the open file, so the file closes when the writer that owns this sink is destroyed.
class SpoolFile final : public SpoolSink {
 public:
  explicit SpoolFile(OsFile file) : file_(std::move(file)) {}
  expected<std::size_t, std::error_code> write_some(std::span<const std::byte> bytes) override {
    return quillmark::write_some(file_, bytes);
  }

 private:
  OsFile file_;
};

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// One write, so that a line never interleaves with another thread's.
void write_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

expected<std::unique_ptr<SpoolSink>, std::error_code> create_spool_file(
    const std::filesystem::path& path) {
  auto file = create_private_file(path);
  if (!file) return unexpected(file.error());
  return std::unique_ptr<SpoolSink>(std::make_unique<SpoolFile>(std::move(*file)));
}

namespace {

class SystemRetryClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration wait) override {
    std::this_thread::sleep_for(wait);
  }
};

double seconds_of(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Marks a write as begun and not yet done, keeping the earliest such time.
void mark_stuck(SourceHealth* health, std::chrono::steady_clock::time_point since) noexcept {
  if (health == nullptr) return;
  std::int64_t none = 0;
  // Zero stands for no write under way, so the exchange succeeds just for the first attempt.
  // Retries leave the older stamp alone, and its age grows until a write succeeds or the writer
  // gives up and stores zero again.
  health->stuck_since.compare_exchange_strong(none, stuck_stamp(since), std::memory_order_acq_rel);
}

}  // namespace

RetryClock& system_retry_clock() noexcept {
  static SystemRetryClock clock;
  return clock;
}

SpoolWriter::SpoolWriter(std::unique_ptr<SpoolSink> sink, std::uint32_t sample_rate,
                         std::string label, std::filesystem::path path, SpoolWriterLimits limits,
                         std::shared_ptr<SourceHealth> health, std::function<bool()> input_ended)
    : sink_(std::move(sink)),
      resampler_(sample_rate),
      label_(std::move(label)),
      path_(std::move(path)),
      limits_(limits),
      clock_(limits.clock != nullptr ? *limits.clock : system_retry_clock()),
      health_(std::move(health)),
      input_ended_(std::move(input_ended)) {
  // Room for 32,000 samples, 128,000 bytes: twice the hand-off mark, because a block is stored
  // whole before the drain that empties the buffer.
  pending_.reserve(2 * kHandOffSamples * kSampleBytes);
}

// The hand-off mark counts converted samples, not received ones: a block of 480 at 48 kHz adds
// about 160, so about every hundredth such block writes out the part piece too.
void SpoolWriter::write_block(std::uint64_t silence_before, std::span<const float> samples) {
  convert_silence(silence_before);
  convert(samples);
  drain(since_hand_off_ >= kHandOffSamples);
}

void SpoolWriter::change_rate(std::uint32_t sample_rate) {
  if (!resampler_.pass_through()) {
    // Must come before the resampler is replaced, or the samples it still holds would go with it.
    // In pass-through nothing is held back. The DC filter is kept, so its state runs on across the
    // change.
    convert({}, ResampleMode::Final);
    drain(false);
  }
  resampler_ = SincResampler(sample_rate);
}

void SpoolWriter::finish(std::uint64_t trailing_silence) {
  // Set before anything is drained: the silence below already writes, and a size limit met there
  // must end the waiting.
  finishing_ = true;
  convert_silence(trailing_silence);
  if (!resampler_.pass_through()) convert({}, ResampleMode::Final);
  drain(true);
  if (lost_ > 0) {
    // The loss is counted in output samples, hence the fixed 16,000: 8,000 lost samples are 0.50 s
    // at whatever rate the source ran.
    const double seconds = static_cast<double>(lost_) / 16000.0;
    write_line("[audio_capture] " + label_ + ": " + path_.string() + " refused the rest (" +
               last_error_.message() + "); " + seconds_text(seconds) + " of audio are not in it\n");
    log_warning("spool-lost", label_, " spool file ", path_.string(), " refused the rest (",
                last_error_.message(), "): ", Fixed{seconds, 2}, " s of audio are not in it");
  }
}

void SpoolWriter::convert(std::span<const float> input, std::optional<ResampleMode> final_mode) {
  output_.clear();
  if (resampler_.pass_through()) {
    output_.assign(input.begin(), input.end());
  } else {
    resampler_.append(input);
    resampler_.process(output_, final_mode.value_or(ResampleMode::Streaming));
  }
  // Filters after resampling, so the filter sees 16 kHz samples whatever the source's rate is.
  filter_.process(output_);
  store(output_);
}

void SpoolWriter::convert_silence(std::uint64_t count) {
  while (count > 0) {
    // A gap of 10,000 samples goes in as 4,096, 4,096 and 1,808. The drain after each piece leaves
    // less than 8,192 bytes pending.
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kSilencePiece));
    convert(std::span(kSilence).first(piece));
    count -= piece;
    drain(false);
  }
}

void SpoolWriter::store(std::span<const float> output) {
  since_hand_off_ += output.size();
  // Bytes already written are cut off here, before appending, while drain just moves read_
  // forward. The two must change together, since read_ is an offset into the buffer.
  if (read_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
  const std::size_t at = pending_.size();
  pending_.resize(at + output.size() * kSampleBytes);
  for (std::size_t i = 0; i < output.size(); ++i) {
    const std::uint32_t bits = little_endian32(std::bit_cast<std::uint32_t>(output[i]));
    std::memcpy(pending_.data() + at + i * kSampleBytes, &bits, kSampleBytes);
  }
}

// Hands the file what is due: every whole piece, or at a hand-off (and at the
// end) everything. Returns once that is written; while the file refuses it,
// that is after the refusal has passed.
void SpoolWriter::drain(bool everything) {
  if (everything) since_hand_off_ = 0;
  for (;;) {
    const std::size_t backlog = pending_bytes();
    // With 20,000 bytes pending and full writes, two pieces of 8,192 go out and 3,616 stay; at a
    // hand-off a third write takes those as well.
    if (backlog == 0 || (!everything && backlog < kPieceBytes)) break;
    const std::span<const std::byte> piece =
        std::span(pending_).subspan(read_, std::min(backlog, kPieceBytes));
    const auto began = clock_.now();
    // Stamped before the call, because a write that blocks can be noticed by others just while it
    // has not returned.
    mark_stuck(health_.get(), began);
    const auto written = sink_->write_some(piece);
    // A count of zero is treated as an I/O error: taken as success it would make this loop spin
    // without a wait.
    if (!written || *written == 0) {
      if (refused(written ? std::make_error_code(std::errc::io_error) : written.error())) continue;
      // Giving up drops the whole backlog, not just this piece. The count rounds up because an
      // earlier short write may have split a sample: 4,001 bytes left count as 1,001 samples.
      lost_ += (backlog + kSampleBytes - 1) / kSampleBytes;
      read_ = pending_.size();
      break;
    }
    // A short count just moves the start of the next piece, even into the middle of a sample.
    read_ += std::min(*written, piece.size());
    wrote(began);
  }
  if (read_ == pending_.size()) {
    pending_.clear();
    read_ = 0;
  }
}

// Waits before the next attempt: true to try again, false when the rest can
// never be written (a size limit at the end).
bool SpoolWriter::refused(std::error_code error) {
  // A run of refusals warns once and sets the first wait; it lasts until a write takes data.
  if (!refusing_since_) {
    refusing_since_ = clock_.now();
    next_wait_ = limits_.first_retry;
    log_warning("spool-refused", label_, " spool file ", path_.string(),
                " refuses writes: ", error.message(),
                "; its audio waits in memory and is written once the disk takes data again");
  }
  last_error_ = error;
  // The queue is asked as well as finishing_, because the source may stop while this thread is
  // still retrying inside write_block. Without that, a size limit would be retried forever and
  // finish never reached.
  if (!limits_.keep_trying ||
      (error == std::errc::file_too_large && (finishing_ || (input_ended_ && input_ended_())))) {
    if (health_) health_->stuck_since.store(0, std::memory_order_release);
    return false;
  }
  clock_.sleep_for(next_wait_);
  // With the default limits the waits run 50, 100, 200, 400, 800 and then 1,000 ms.
  next_wait_ = std::min(next_wait_ * 2, limits_.longest_retry);
  return true;
}

void SpoolWriter::wrote(std::chrono::steady_clock::time_point began) {
  if (health_) health_->stuck_since.store(0, std::memory_order_release);
  const auto now = clock_.now();
  if (refusing_since_) {
    const double refused_for = seconds_of(now - *refusing_since_);
    write_line("[audio_capture] " + label_ + ": " + path_.string() + " refused writes for " +
               seconds_text(refused_for) + " (" + last_error_.message() +
               "); it takes data again\n");
    log_info("spool-recovered", label_, " spool file ", path_.string(),
             " takes writes again after ", Fixed{refused_for, 2}, " s (", last_error_.message(),
             ")");
    refusing_since_.reset();
  } else if (now - began > kStuckWriteLimit) {
    log_warning("spool-stalled", label_, " spool file ", path_.string(), " took ",
                Fixed{seconds_of(now - began), 2}, " s to take a write (the disk did not answer)");
  }
}

namespace {

// A file that cannot be made for want of room is waited for like a refused
// write; any other reason will not pass by itself.
bool worth_waiting_for(std::error_code error) {
  if (error == std::errc::no_space_on_device || error == std::errc::io_error) return true;
#ifdef EDQUOT
  // std::errc has no name for an exceeded quota, so the raw system value is compared.
  if (error.category() == std::system_category() && error.value() == EDQUOT) return true;
#endif
  return false;
}

}  // namespace

WriterThread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                                std::uint32_t sample_rate, std::string label,
                                std::shared_ptr<const void> keep_alive, SpoolWriterLimits limits,
                                std::shared_ptr<SourceHealth> health) {
  return WriterThread([receiver = std::move(receiver), path = std::move(spool_path), sample_rate,
                       label = std::move(label), keep_alive = std::move(keep_alive), limits,
                       health = std::move(health)]() mutable {
    std::uint64_t dropped = 0;
    // Silence put in before blocks (a lagging source, dropped blocks): the
    // first stretch is logged when it comes, the rest only in the summary,
    // so that a source that keeps lagging costs one line, not one per packet.
    std::uint64_t gaps = 0;
    double received_seconds = 0.0;
    double dropped_seconds = 0.0;
    double gap_seconds = 0.0;
    std::uint32_t rate = sample_rate;
    {
      // Declared before the writer, whose input_ended callback refers to it, and so destroyed
      // after it. The scope ends both before the summary.
      BlockReceiver queue = std::move(receiver);
      RetryClock& clock = limits.clock != nullptr ? *limits.clock : system_retry_clock();
      const auto create = [&limits](const std::filesystem::path& at) {
        return limits.create_file ? limits.create_file(at) : create_spool_file(at);
      };
      auto file = create(path);
      auto wait = limits.first_retry;
      if (!file && worth_waiting_for(file.error())) {
        log_warning("spool-refused", label, " spool file ", path.string(),
                    " cannot be created yet: ", file.error().message(),
                    "; its audio waits in memory and the file is tried again");
        mark_stuck(health.get(), clock.now());
      }
      while (!file && worth_waiting_for(file.error())) {
        clock.sleep_for(wait);
        wait = std::min(wait * 2, limits.longest_retry);
        file = create(path);
      }
      // Also reached from the loop above, when a later attempt fails for a reason that waiting
      // does not cure.
      if (!file) {
        log_warning("source-error", label, " spool file ", path.string(),
                    " cannot be created: ", file.error().message());
        if (health) health->ended.store(true, std::memory_order_release);
        return;  // drops the queue: later blocks go nowhere
      }
      if (health) health->stuck_since.store(0, std::memory_order_release);
      SpoolWriter writer(std::move(*file), sample_rate, label, path, limits, health,
                         [&queue] { return queue.sender_gone(); });
      const auto follow_rate = [&](std::uint32_t block_rate) {
        // A rate of zero leaves the current one in force. An unchanged rate must not reach
        // change_rate, which would flush the resampler in mid-stream.
        if (block_rate == 0 || block_rate == rate) return;
        writer.change_rate(block_rate);
        rate = block_rate;
      };
      while (auto block = queue.receive()) {
        // Comes before the silence is counted or converted, since that is measured at the block's
        // own rate: 24,000 samples at 48 kHz are 0.5 s.
        follow_rate(block->sample_rate);
        if (block->silence_before > 0) {
          ++gaps;
          const double seconds = static_cast<double>(block->silence_before) / rate;
          gap_seconds += seconds;
          if (gaps == 1) {
            log_info("gap-filled", label, " source: ", Fixed{seconds, 2},
                     " s of silence filled in ", path.filename().string(),
                     " (the source lagged, or blocks were dropped)");
          }
        }
        received_seconds += static_cast<double>(block->samples.size()) / rate;
        writer.write_block(block->silence_before, block->samples);
      }
      // Trailing silence can carry a new rate too, so the rate is followed once more before finish
      // converts it.
      follow_rate(queue.trailing_rate());
      writer.finish(queue.trailing_silence());
      dropped = queue.dropped_blocks();
      dropped_seconds = static_cast<double>(queue.dropped_samples()) / rate;
    }  // the file is closed here, and the queue let go
    if (dropped > 0) {
      write_line("[audio_capture] " + label + ": " + std::to_string(dropped) + " blocks (" +
                 seconds_text(dropped_seconds) +
                 " of audio) dropped while the disk did not keep up; they are silence in " +
                 path.filename().string() + "\n");
    }
    if (gaps > 0 || dropped > 0) {
      log_info("source-summary", label, " source done: ", Fixed{received_seconds, 2},
               " s received, ", gaps, " stretch(es) of silence filled (", Fixed{gap_seconds, 2},
               " s), ", dropped, " block(s) dropped while the disk did not keep up");
    } else {
      log_debug("source-summary", label, " source done: ", Fixed{received_seconds, 2},
                " s received, no gaps, nothing dropped");
    }
    // Released after the file is closed and the summary logged, so what it holds stays held for as
    // long as the file can change.
    keep_alive.reset();
  });
}

}  // namespace quillmark
