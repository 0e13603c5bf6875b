#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "audio_dsp/dc_blocker.hpp"
#include "audio_dsp/sinc_resampler.hpp"
#include "capture/block_queue.hpp"

namespace quillmark {

// Turns one source's blocks into its spool file: headerless little-endian
// 32-bit floats, mono, 16 kHz, resampled and DC-free. Writes go through an
// 8,192-byte buffer, which reaches the file whenever it is full and, besides,
// once more than 15,999 samples went in since the last such hand-off, so at
// most about a second of audio is only in memory. The file always holds a
// whole number of samples.
class SpoolWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  static constexpr std::uint64_t kHandOffSamples = 16000;

  // Creates the file, or empties an existing one. Plain POSIX opens leave
  // other handles free to read, write or delete it meanwhile.
  SpoolWriter(const std::filesystem::path& spool_path, std::uint32_t sample_rate);
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Converts and writes one received block (streaming).
  void write_block(std::span<const float> block);
  // End of input: converts what the resampler still holds, writes it, hands
  // everything to the file and closes it.
  void finish();

 private:
  void write_output();
  bool hand_off();

  std::FILE* file_ = nullptr;
  SincResampler resampler_;
  DcBlocker filter_;
  std::vector<float> output_;
  std::array<std::uint8_t, kBufferBytes> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t since_hand_off_ = 0;
};

// Starts one source's spool writer: a thread that drains `receiver`, converts
// the blocks from `sample_rate` to 16 kHz, removes DC and appends the samples
// to `spool_path` (created, or emptied if it exists) as little-endian 32-bit
// floats. The thread ends by itself once the sender has let go and the queue
// is drained; the file is then complete and closed. Nothing escapes the
// thread: a file that cannot be created ends it at once, dropping the queue.
std::thread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                               std::uint32_t sample_rate);

}  // namespace quillmark
