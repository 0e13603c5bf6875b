#include "capture/spool_writer.hpp"

#include <bit>
#include <cstring>

#include "common/little_endian.hpp"
#include "common/stdio_file.hpp"

namespace quillmark {

SpoolWriter::SpoolWriter(const std::filesystem::path& spool_path, std::uint32_t sample_rate)
    : file_(open_file(spool_path, "wb")), resampler_(sample_rate) {
  // Our own buffer decides when data reaches the file; the stdio one would
  // only add a copy.
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
}

SpoolWriter::~SpoolWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void SpoolWriter::write_block(std::span<const float> block) {
  if (file_ == nullptr) return;
  output_.clear();
  if (resampler_.pass_through()) {
    output_.assign(block.begin(), block.end());
  } else {
    resampler_.append(block);
    resampler_.process(output_, ResampleMode::Streaming);
  }
  filter_.process(output_);
  write_output();
  since_hand_off_ += output_.size();
  if (since_hand_off_ >= kHandOffSamples) {
    hand_off();
    since_hand_off_ = 0;
  }
}

void SpoolWriter::finish() {
  if (file_ == nullptr) return;
  output_.clear();
  if (!resampler_.pass_through()) {
    resampler_.process(output_, ResampleMode::Final);
    filter_.process(output_);
    write_output();
  }
  hand_off();
  std::fclose(std::exchange(file_, nullptr));
}

void SpoolWriter::write_output() {
  for (const float sample : output_) {
    if (buffered_ + sizeof(float) > buffer_.size() && !hand_off()) return;  // rest of block lost
    const std::uint32_t bits = little_endian32(std::bit_cast<std::uint32_t>(sample));
    std::memcpy(buffer_.data() + buffered_, &bits, sizeof bits);
    buffered_ += sizeof bits;
  }
}

// Passes the buffer's contents to the file. On failure they are dropped: the
// file keeps whole samples only and the writer goes on with the next block.
bool SpoolWriter::hand_off() {
  if (buffered_ == 0) return true;
  const std::size_t put = std::fwrite(buffer_.data(), 1, buffered_, file_);
  const bool ok = put == buffered_;
  if (!ok) {
    std::clearerr(file_);
    // A torn sample would shift every later one: the next hand-off starts
    // where that sample began.
    if (put % sizeof(float) != 0) std::fseek(file_, -static_cast<long>(put % sizeof(float)), SEEK_CUR);
  }
  buffered_ = 0;
  return ok;
}

std::thread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                               std::uint32_t sample_rate) {
  return std::thread([receiver = std::move(receiver), path = std::move(spool_path),
                      sample_rate]() mutable noexcept {
    try {
      SpoolWriter writer(path, sample_rate);
      {
        BlockReceiver queue = std::move(receiver);
        if (!writer.is_open()) return;  // drops the queue: later blocks go nowhere
        while (auto block = queue.receive()) writer.write_block(*block);
      }
      writer.finish();
    } catch (...) {
      // Out of memory, most likely: the writer ends and the file keeps what
      // reached it. The capture thread only waits for this thread.
    }
  });
}

}  // namespace quillmark
