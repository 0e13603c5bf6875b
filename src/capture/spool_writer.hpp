#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "audio_dsp/dc_blocker.hpp"
#include "audio_dsp/sinc_resampler.hpp"
#include "capture/block_queue.hpp"
#include "capture/capture_levels.hpp"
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

// The time a writer waits by between attempts at a refusing file; tests
// stand in a clock they drive.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration wait) = 0;
};

// The steady clock and a real sleep.
RetryClock& system_retry_clock() noexcept;

struct SpoolWriterLimits {
  // The wait after a first refusal; it doubles with every further refusal
  // in a row, up to the longest.
  std::chrono::steady_clock::duration first_retry = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration longest_retry = std::chrono::seconds(1);
  // The system's clock when null; otherwise it must outlive the writer.
  RetryClock* clock = nullptr;
  // False for a tool that should rather fail than wait: a refused write
  // then loses what is held (counted in samples_lost) and nothing waits.
  bool keep_trying = true;
  // Makes the spool file (create_spool_file when empty); tests stand in a
  // disk that refuses it for a while.
  std::function<expected<std::unique_ptr<SpoolSink>, std::error_code>(const std::filesystem::path&)>
      create_file;
};

// Turns one source's blocks into its spool file: headerless little-endian
// 32-bit floats, mono, 16 kHz, resampled and DC-free.
//
// Samples reach the file in pieces of 8,192 bytes, and all of them once more
// than 15,999 went in since the last such hand-off, so at most about a second
// of audio is only in memory. A file that refuses data (a full disk, a quota,
// an I/O error, a size limit) never ends the source: the writer keeps what it
// holds and tries again, waiting longer each time up to a second, for as long
// as it is fed, and meanwhile takes no new block, so that the source's queue
// holds the audio within its own bound. A write that blocks (a frozen file
// system) holds it the same way. Only once the source has stopped does a
// file size limit end the waiting: a file that may not grow will not in
// this process, and what is past the limit is counted and said.
class SpoolWriter {
 public:
  static constexpr std::size_t kPieceBytes = 8192;
  static constexpr std::uint64_t kHandOffSamples = 16000;

  // `label` and `path` name the source and its file in the lines it writes;
  // `health` (may be null) hears of writes that are stuck.
  // `input_ended` (may be empty) says whether the source has stopped feeding
  // it, so that a file size limit met after the stop is not waited for.
  SpoolWriter(std::unique_ptr<SpoolSink> sink, std::uint32_t sample_rate, std::string label,
              std::filesystem::path path, SpoolWriterLimits limits = {},
              std::shared_ptr<SourceHealth> health = nullptr,
              std::function<bool()> input_ended = {});
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Converts and writes one received block, its silence first (streaming).
  // Returns once what is due has reached the file.
  void write_block(std::uint64_t silence_before, std::span<const float> samples);
  // The blocks from here on are at `sample_rate`: what the resampler holds
  // of the old rate is converted to its end first (as at the end of input),
  // so the file's time base goes on exactly where the old rate's samples end.
  void change_rate(std::uint32_t sample_rate);
  // End of input: `trailing_silence`, then what the resampler still holds;
  // writes everything, trying again while the file refuses data.
  void finish(std::uint64_t trailing_silence);

  // Samples the file never took: only those past a file size limit at the
  // end (or any refused, without keep_trying).
  std::uint64_t samples_lost() const noexcept { return lost_; }

 private:
  void convert(std::span<const float> input, std::optional<ResampleMode> final_mode = {});
  void convert_silence(std::uint64_t count);
  void store(std::span<const float> output);
  void drain(bool everything);
  bool refused(std::error_code error);
  void wrote(std::chrono::steady_clock::time_point began);
  std::size_t pending_bytes() const noexcept { return pending_.size() - read_; }

  std::unique_ptr<SpoolSink> sink_;
  SincResampler resampler_;
  DcBlocker filter_;
  std::string label_;
  std::filesystem::path path_;
  SpoolWriterLimits limits_;
  RetryClock& clock_;
  std::shared_ptr<SourceHealth> health_;
  std::function<bool()> input_ended_;

  std::vector<float> output_;
  std::vector<std::byte> pending_;  // bytes not yet in the file, from read_
  std::size_t read_ = 0;
  std::uint64_t since_hand_off_ = 0;
  bool finishing_ = false;

  // The current run of refusals: when it began, why, how long the next wait.
  std::optional<std::chrono::steady_clock::time_point> refusing_since_;
  std::error_code last_error_;
  std::chrono::steady_clock::duration next_wait_{};
  std::uint64_t lost_ = 0;
};

// Starts one source's spool writer: a thread that drains `receiver`, converts
// the blocks from `sample_rate` to 16 kHz, removes DC and appends the samples
// to `spool_path` (created 0600, or emptied if it exists) as little-endian
// 32-bit floats; a block that carries another rate changes the rate from
// there on. The thread ends by itself once the sender has let go and
// everything queued is in the file, which is then complete and closed; a
// refusing disk only delays that. It keeps `keep_alive` until then. A file
// that cannot be created for want of space is tried again like a refused
// write; for any other reason the thread ends at once, dropping the queue and
// marking the source ended in `health`. Nothing escapes the thread.
WriterThread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                                std::uint32_t sample_rate, std::string label,
                                std::shared_ptr<const void> keep_alive,
                                SpoolWriterLimits limits = {},
                                std::shared_ptr<SourceHealth> health = nullptr);

}  // namespace quillmark
