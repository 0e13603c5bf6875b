#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "audio_dsp/dc_blocker.hpp"
#include "audio_dsp/sinc_resampler.hpp"
#include "capture/block_queue.hpp"
#include "capture/writer_thread.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Where a spool writer's bytes go: the spool file, or a stand-in in tests.
class SpoolSink {
 public:
  virtual ~SpoolSink() = default;
  // Writes some of `bytes`: how many (a short count is no error), or why none.
  virtual expected<std::size_t, std::error_code> write_some(std::span<const std::byte> bytes) = 0;
};

// The spool file itself, created 0600 (emptied if it exists).
expected<std::unique_ptr<SpoolSink>, std::error_code> create_spool_file(
    const std::filesystem::path& path);

struct SpoolWriterLimits {
  // Samples (at 16 kHz) kept in memory while the file refuses them; past
  // that, samples are counted and written as silence once the file takes
  // data again, so the source keeps its place on the time base.
  std::uint64_t backlog_samples = 2 * 16000;
  // A file that has refused every write for this long ends the source.
  std::chrono::steady_clock::duration give_up_after = std::chrono::seconds(10);
  // How often the end of input tries again while the file refuses data.
  std::chrono::steady_clock::duration retry_every = std::chrono::milliseconds(100);
};

// Turns one source's blocks into its spool file: headerless little-endian
// 32-bit floats, mono, 16 kHz, resampled and DC-free.
//
// Samples wait in a backlog and reach the file in pieces of 8,192 bytes, and
// all of them once more than 15,999 went in since the last such hand-off, so
// at most about a second of audio is only in memory. A write that fails or
// falls short keeps what was not written, and the next block tries again; see
// SpoolWriterLimits for how long.
class SpoolWriter {
 public:
  static constexpr std::size_t kPieceBytes = 8192;
  static constexpr std::uint64_t kHandOffSamples = 16000;

  // `label` and `path` name the source and its file in the error lines.
  SpoolWriter(std::unique_ptr<SpoolSink> sink, std::uint32_t sample_rate, std::string label,
              std::filesystem::path path, SpoolWriterLimits limits = {});
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Converts and writes one received block, its silence first (streaming).
  void write_block(std::uint64_t silence_before, std::span<const float> samples);
  // End of input: `trailing_silence`, then what the resampler still holds;
  // writes everything, trying again while the file refuses data, until it is
  // written or the source ends.
  void finish(std::uint64_t trailing_silence);

  // The file refused data for too long: the source has ended, with its error
  // line written.
  bool ended() const noexcept { return ended_; }

  // Samples lost to a refusing file (written or owed as silence).
  std::uint64_t samples_lost() const noexcept { return lost_total_; }

 private:
  void convert(std::span<const float> input, std::optional<ResampleMode> final_mode = {});
  void convert_silence(std::uint64_t count);
  void store(std::span<const float> output);
  bool drain(bool everything);
  void refused(std::error_code error);
  void recovered();
  std::size_t pending_bytes() const noexcept { return pending_.size() - read_; }
  std::size_t backlog_capacity() const noexcept;

  std::unique_ptr<SpoolSink> sink_;
  SincResampler resampler_;
  DcBlocker filter_;
  std::string label_;
  std::filesystem::path path_;
  SpoolWriterLimits limits_;

  std::vector<float> output_;
  std::vector<std::byte> pending_;  // bytes not yet in the file, from read_
  std::size_t read_ = 0;
  std::uint64_t owed_zero_bytes_ = 0;  // silence owed after pending_
  std::uint64_t since_hand_off_ = 0;

  std::optional<std::chrono::steady_clock::time_point> refusing_since_;
  std::error_code last_error_;
  std::uint64_t lost_in_episode_ = 0;
  std::uint64_t lost_total_ = 0;
  bool ended_ = false;
};

// Starts one source's spool writer: a thread that drains `receiver`, converts
// the blocks from `sample_rate` to 16 kHz, removes DC and appends the samples
// to `spool_path` (created 0600, or emptied if it exists) as little-endian
// 32-bit floats. The thread ends by itself once the sender has let go and the
// queue is drained, or once the file refused data for too long; the file is
// then complete and closed. It keeps `keep_alive` until then. A file that
// cannot be created ends it at once, dropping the queue; nothing escapes the
// thread.
WriterThread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                                std::uint32_t sample_rate, std::string label,
                                std::shared_ptr<const void> keep_alive,
                                SpoolWriterLimits limits = {});

}  // namespace quillmark
