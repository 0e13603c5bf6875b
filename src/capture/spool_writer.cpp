#include "capture/spool_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
constexpr std::array<std::byte, SpoolWriter::kPieceBytes> kZeroBytes{};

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

SpoolWriter::SpoolWriter(std::unique_ptr<SpoolSink> sink, std::uint32_t sample_rate,
                         std::string label, std::filesystem::path path, SpoolWriterLimits limits)
    : sink_(std::move(sink)),
      resampler_(sample_rate),
      label_(std::move(label)),
      path_(std::move(path)),
      limits_(limits) {
  pending_.reserve(backlog_capacity());
}

void SpoolWriter::write_block(std::uint64_t silence_before, std::span<const float> samples) {
  if (ended_) return;
  convert_silence(silence_before);
  convert(samples);
  drain(since_hand_off_ >= kHandOffSamples);
}

void SpoolWriter::finish(std::uint64_t trailing_silence) {
  if (ended_) return;
  convert_silence(trailing_silence);
  if (!resampler_.pass_through()) convert({}, ResampleMode::Final);
  while (!drain(true) && !ended_) std::this_thread::sleep_for(limits_.retry_every);
}

void SpoolWriter::convert(std::span<const float> input, std::optional<ResampleMode> final_mode) {
  output_.clear();
  if (resampler_.pass_through()) {
    output_.assign(input.begin(), input.end());
  } else {
    resampler_.append(input);
    resampler_.process(output_, final_mode.value_or(ResampleMode::Streaming));
  }
  filter_.process(output_);
  store(output_);
}

void SpoolWriter::convert_silence(std::uint64_t count) {
  while (count > 0 && !ended_) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kSilencePiece));
    convert(std::span(kSilence).first(piece));
    count -= piece;
    drain(false);
  }
}

// Into the backlog; when it is full, whole pieces go to the file to make room
// (a packet may hold seconds). Only when the file refuses them are the rest
// owed as silence, and later samples never overtake silence owed for earlier
// ones.
void SpoolWriter::store(std::span<const float> output) {
  since_hand_off_ += output.size();
  const std::size_t capacity = backlog_capacity();
  while (!output.empty() && owed_zero_bytes_ == 0) {
    if (read_ > 0 && pending_.size() + output.size() * kSampleBytes > capacity) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    const std::size_t room = (capacity - std::min(capacity, pending_bytes())) / kSampleBytes;
    const std::size_t take = std::min(room, output.size());
    const std::size_t at = pending_.size();
    pending_.resize(at + take * kSampleBytes);
    for (std::size_t i = 0; i < take; ++i) {
      const std::uint32_t bits = little_endian32(std::bit_cast<std::uint32_t>(output[i]));
      std::memcpy(pending_.data() + at + i * kSampleBytes, &bits, kSampleBytes);
    }
    output = output.subspan(take);
    if (output.empty() || !drain(false)) break;
  }
  const std::uint64_t lost = output.size();
  owed_zero_bytes_ += lost * kSampleBytes;
  lost_in_episode_ += lost;
  lost_total_ += lost;
}

// In bytes; never less than a piece, so that a full backlog always holds one.
std::size_t SpoolWriter::backlog_capacity() const noexcept {
  return std::max(static_cast<std::size_t>(limits_.backlog_samples) * kSampleBytes, kPieceBytes);
}

// Hands the file what is due: every whole piece, or at a hand-off (and at the
// end) everything; while the file refuses data, every call tries everything
// again. False when the file refused some of it.
bool SpoolWriter::drain(bool everything) {
  if (refusing_since_) everything = true;
  if (everything) since_hand_off_ = 0;
  for (;;) {
    if (ended_) return false;
    const std::size_t backlog = pending_bytes();
    if (backlog == 0 && owed_zero_bytes_ == 0) break;
    if (!everything && owed_zero_bytes_ == 0 && backlog < kPieceBytes) break;
    std::span<const std::byte> piece =
        backlog > 0 ? std::span(pending_).subspan(read_, std::min(backlog, kPieceBytes))
                    : std::span(kZeroBytes)
                          .first(static_cast<std::size_t>(
                              std::min<std::uint64_t>(owed_zero_bytes_, kPieceBytes)));
    const auto written = sink_->write_some(piece);
    if (!written || *written == 0) {
      refused(written ? std::make_error_code(std::errc::io_error) : written.error());
      return false;
    }
    const std::size_t n = std::min(*written, piece.size());
    if (backlog > 0) {
      read_ += n;
      if (read_ == pending_.size()) {
        pending_.clear();
        read_ = 0;
      }
    } else {
      owed_zero_bytes_ -= n;
    }
  }
  if (refusing_since_) recovered();
  return true;
}

void SpoolWriter::refused(std::error_code error) {
  const auto now = std::chrono::steady_clock::now();
  if (!refusing_since_) refusing_since_ = now;
  last_error_ = error;
  if (now - *refusing_since_ < limits_.give_up_after) return;
  // Ended like a device error: one line, the file keeps what reached it, and
  // the rest of this source goes nowhere.
  ended_ = true;
  write_line("[audio_capture] " + label_ + " stream error: " + path_.string() + ": " +
             error.message() + "\n");
  log_info("source-error", label_, " source ended: ", path_.string(),
           " refused writes: ", error.message());
}

void SpoolWriter::recovered() {
  if (lost_in_episode_ > 0) {
    const auto refused_for = std::chrono::steady_clock::now() - *refusing_since_;
    write_line("[audio_capture] " + label_ + ": " + path_.string() + " refused writes for " +
               seconds_text(std::chrono::duration<double>(refused_for).count()) + " (" +
               last_error_.message() + "); " +
               seconds_text(static_cast<double>(lost_in_episode_) / 16000.0) +
               " of audio in it are silence\n");
    log_info("spool-recovered", label_, " spool file writable again after ",
             Fixed{std::chrono::duration<double>(refused_for).count(), 2}, " s (",
             last_error_.message(), "); ",
             Fixed{static_cast<double>(lost_in_episode_) / 16000.0, 2},
             " s of audio became silence");
  }
  refusing_since_.reset();
  lost_in_episode_ = 0;
}

WriterThread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                                std::uint32_t sample_rate, std::string label,
                                std::shared_ptr<const void> keep_alive, SpoolWriterLimits limits) {
  return WriterThread([receiver = std::move(receiver), path = std::move(spool_path), sample_rate,
                       label = std::move(label), keep_alive = std::move(keep_alive),
                       limits]() mutable {
    std::uint64_t dropped = 0;
    // Silence put in before blocks (a lagging source, dropped blocks): the
    // first stretch is logged when it comes, the rest only in the summary,
    // so that a source that keeps lagging costs one line, not one per packet.
    std::uint64_t gaps = 0;
    std::uint64_t gap_samples = 0;
    std::uint64_t received = 0;
    {
      BlockReceiver queue = std::move(receiver);
      auto file = create_spool_file(path);
      if (!file) {
        log_info("source-error", label, " spool file ", path.string(),
                 " cannot be created: ", file.error().message());
        return;  // drops the queue: later blocks go nowhere
      }
      SpoolWriter writer(std::move(*file), sample_rate, label, path, limits);
      while (auto block = queue.receive()) {
        if (block->silence_before > 0) {
          ++gaps;
          gap_samples += block->silence_before;
          if (gaps == 1) {
            log_info("gap-filled", label, " source: ",
                     Fixed{static_cast<double>(block->silence_before) / sample_rate, 2},
                     " s of silence filled in ", path.filename().string(),
                     " (the source lagged, or blocks were dropped)");
          }
        }
        received += block->samples.size();
        writer.write_block(block->silence_before, block->samples);
        if (writer.ended()) break;
      }
      if (!writer.ended()) writer.finish(queue.trailing_silence());
      dropped = queue.dropped_blocks();
    }  // the file is closed here, and the queue let go
    if (dropped > 0) {
      write_line("[audio_capture] " + label + ": " + std::to_string(dropped) +
                 " blocks dropped while the disk did not keep up; they are silence in " +
                 path.filename().string() + "\n");
    }
    const double seconds = static_cast<double>(received) / sample_rate;
    if (gaps > 0 || dropped > 0) {
      log_info("source-summary", label, " source done: ", Fixed{seconds, 2}, " s received, ", gaps,
               " stretch(es) of silence filled (",
               Fixed{static_cast<double>(gap_samples) / sample_rate, 2}, " s), ", dropped,
               " block(s) dropped while the disk did not keep up");
    } else {
      log_debug("source-summary", label, " source done: ", Fixed{seconds, 2},
                " s received, no gaps, nothing dropped");
    }
    keep_alive.reset();
  });
}

}  // namespace quillmark
