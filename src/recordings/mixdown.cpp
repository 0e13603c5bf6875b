#include "recordings/mixdown.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "audio_dsp/level_histogram.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "common/stdio_file.hpp"
#include "recordings/wav_header.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkSamples = 65536;  // 262,144 bytes per read

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// One spool file read chunk by chunk. A file that cannot be opened reads as
// empty; a failed read ends its chunk early and the next chunk reads on.
class SpoolReader {
 public:
  explicit SpoolReader(const fs::path& path) : file_(open_file(path, "rb")) {}

  std::span<const float> next_chunk() {
    if (!file_) return {};
    const std::size_t bytes =
        std::fread(buffer_.data(), 1, buffer_.size() * sizeof(float), file_.get());
    if (std::ferror(file_.get()) != 0) std::clearerr(file_.get());
    const std::size_t samples = bytes / sizeof(float);  // a torn last sample is dropped
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < samples; ++i) {
        buffer_[i] = std::bit_cast<float>(byteswap32(std::bit_cast<std::uint32_t>(buffer_[i])));
      }
    }
    return {buffer_.data(), samples};
  }

 private:
  static std::uint32_t byteswap32(std::uint32_t v) {
    return (v >> 24U) | ((v >> 8U) & 0xFF00U) | ((v << 8U) & 0xFF0000U) | (v << 24U);
  }

  File file_;
  std::vector<float> buffer_ = std::vector<float>(kChunkSamples);
};

float analyse_gain(const fs::path& source) {
  LevelHistogram histogram;
  SpoolReader reader(source);
  for (;;) {
    const auto chunk = reader.next_chunk();
    if (chunk.empty()) break;
    histogram.add(chunk);
  }
  return source_gain(histogram);
}

// Each source's gain. The sources are independent, so the system track is
// measured on a helper thread while this one measures the microphone: the
// analysis is most of a mixdown's work, and the window waits for it.
std::vector<float> analyse_gains(const std::vector<fs::path>& sources) {
  std::vector<float> gains(sources.size(), 1.0F);
  if (sources.size() != 2) {
    for (std::size_t s = 0; s < sources.size(); ++s) gains[s] = analyse_gain(sources[s]);
    return gains;
  }
  std::atomic<bool> helped{false};
  struct Joiner {
    std::thread thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } helper;
  try {
    helper.thread = std::thread([&] {
      try {
        gains[1] = analyse_gain(sources[1]);
        helped.store(true);
      } catch (...) {
        // Measured again below, on this thread.
      }
    });
  } catch (const std::system_error&) {
  }
  gains[0] = analyse_gain(sources[0]);
  if (helper.thread.joinable()) helper.thread.join();
  if (!helped.load()) gains[1] = analyse_gain(sources[1]);
  return gains;
}

expected<std::vector<std::uint8_t>, std::string> read_whole(const fs::path& path) {
  errno = 0;
  File file(open_file(path, "rb"));
  if (!file) return unexpected(os_error_text(errno));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // One byte more than expected, so that reaching the end needs no second read.
  std::vector<std::uint8_t> bytes(ec ? 65536 : static_cast<std::size_t>(size) + 1);
  std::size_t have = std::fread(bytes.data(), 1, bytes.size(), file.get());
  while (have == bytes.size()) {  // the file grew since it was measured
    bytes.resize(2 * bytes.size());
    have += std::fread(bytes.data() + have, 1, bytes.size() - have, file.get());
  }
  if (std::ferror(file.get()) != 0) return unexpected(os_error_text(errno != 0 ? errno : EIO));
  bytes.resize(have);
  return bytes;
}

// Fills in the two size fields for `samples` samples and closes the file.
// Returns the errno of the first failure, 0 on success.
int finish_wav(File file, std::uint64_t samples) {
  const auto sizes = wav_size_fields(samples);
  int error = 0;
  if (std::fseek(file.get(), 4, SEEK_SET) != 0 ||
      std::fwrite(sizes.riff.data(), 1, 4, file.get()) != 4 ||
      std::fseek(file.get(), 40, SEEK_SET) != 0 ||
      std::fwrite(sizes.data.data(), 1, 4, file.get()) != 4 || std::fflush(file.get()) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (std::fclose(file.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

}  // namespace

expected<std::vector<std::uint8_t>, std::string> mixdown(const fs::path& folder) {
  const fs::path wav_path = folder / "meeting.wav";
  if (is_file(wav_path)) return read_whole(wav_path);

  std::vector<fs::path> sources;
  for (const char* name : {"mic.f32", "system.f32"}) {
    if (is_file(folder / name)) sources.push_back(folder / name);
  }

  // The output is as long as the longest source. Refused before anything is
  // written when that cannot be described by the header's 32-bit sizes.
  std::uint64_t longest = 0;
  for (const fs::path& source : sources) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (!ec) longest = std::max<std::uint64_t>(longest, size / sizeof(float));
  }
  if (longest > kMaxWavSamples) return unexpected(std::string(kRecordingTooLong));

  const std::vector<float> gains = analyse_gains(sources);

  std::vector<SpoolReader> readers;
  readers.reserve(sources.size());
  for (const fs::path& source : sources) readers.emplace_back(source);

  errno = 0;
  File wav(open_file(wav_path, "wb"));
  if (!wav) return unexpected(os_error_text(errno));
  const auto header = wav_header(0);
  if (std::fwrite(header.data(), 1, header.size(), wav.get()) != header.size()) {
    const int error = errno != 0 ? errno : EIO;
    finish_wav(std::move(wav), 0);
    return unexpected(os_error_text(error));
  }

  // The answer is the file's bytes. They are kept as they are written, which
  // spares reading the whole file back (and faulting in a second buffer of its
  // size); the header's sizes are patched in both once the mix is done.
  std::vector<std::uint8_t> answer;
  answer.reserve(header.size() + 2 * static_cast<std::size_t>(longest));
  answer.insert(answer.end(), header.begin(), header.end());

  std::uint64_t written = 0;
  std::vector<MixInput> inputs(readers.size());
  std::vector<float> scratch;
  for (;;) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < readers.size(); ++s) {
      inputs[s] = {readers[s].next_chunk(), gains[s]};
      n = std::max(n, inputs[s].samples.size());
    }
    if (n == 0) break;
    if (written + n > kMaxWavSamples) {
      // A source grew since it was measured. A file whose sizes wrap would be
      // read back wrongly for ever after; keep the sources and no such file.
      wav.reset();
      std::error_code ignored;
      fs::remove(wav_path, ignored);
      return unexpected(std::string(kRecordingTooLong));
    }
    const std::size_t at = answer.size();
    answer.resize(at + 2 * n);
    mix_chunk(inputs, n, scratch, answer.data() + at);
    if (const std::size_t put = std::fwrite(answer.data() + at, 1, 2 * n, wav.get()); put != 2 * n) {
      const int error = errno != 0 ? errno : EIO;
      finish_wav(std::move(wav), written + put / 2);
      return unexpected(os_error_text(error));
    }
    written += n;
  }
  readers.clear();

  if (const int error = finish_wav(std::move(wav), written); error != 0) {
    return unexpected(os_error_text(error));
  }
  if (written == 0) {
    std::error_code ignored;
    fs::remove(wav_path, ignored);
    return unexpected(std::string(kNoAudioCaptured));
  }
  for (const fs::path& source : sources) {
    std::error_code ignored;
    fs::remove(source, ignored);
  }
  const WavSizeFields sizes = wav_size_fields(written);
  std::copy(sizes.riff.begin(), sizes.riff.end(), answer.begin() + 4);
  std::copy(sizes.data.begin(), sizes.data.end(), answer.begin() + 40);
  return answer;
}

}  // namespace quillmark
