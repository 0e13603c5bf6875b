#include "recordings/mixdown.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "audio_dsp/level_histogram.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "common/file_sync.hpp"
#include "common/little_endian.hpp"
#include "common/page_texts.hpp"
#include "common/stdio_file.hpp"
#include "recordings/recording_layout.hpp"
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
int last_error() { return errno != 0 ? errno : EIO; }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Moves the stream to byte `offset`, past 2 GiB too.
bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// One spool file read chunk by chunk from sample `first` on. A file that
// cannot be opened reads as empty; a failed read ends its chunk early and the
// next chunk reads on.
class SpoolReader {
 public:
  explicit SpoolReader(const fs::path& path, std::uint64_t first = 0) : file_(open_file(path, "rb")) {
    if (file_ && first != 0 && !seek_to(file_.get(), first * kSpoolSampleBytes)) file_.reset();
  }

  // Up to `limit` samples (at most a chunk).
  std::span<const float> next_chunk(std::size_t limit = kChunkSamples) {
    if (!file_) return {};
    const std::size_t bytes =
        std::fread(buffer_.data(), 1, std::min(limit, buffer_.size()) * sizeof(float), file_.get());
    if (std::ferror(file_.get()) != 0) std::clearerr(file_.get());
    const std::size_t samples = bytes / sizeof(float);  // a torn last sample is dropped
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < samples; ++i) {
        buffer_[i] = std::bit_cast<float>(little_endian32(std::bit_cast<std::uint32_t>(buffer_[i])));
      }
    }
    return {buffer_.data(), samples};
  }

 private:
  File file_;
  std::vector<float> buffer_ = std::vector<float>(kChunkSamples);
};

// Runs `second` on a helper thread while this one runs `first`, or after it
// if no thread can be had. What the helper throws is thrown here.
template <typename First, typename Second>
void run_both(First&& first, Second&& second) {
  std::exception_ptr failed;
  struct Joiner {
    std::thread thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } helper;
  try {
    helper.thread = std::thread([&] {
      try {
        second();
      } catch (...) {
        failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
  }
  const bool helped = helper.thread.joinable();
  first();
  if (helped) {
    helper.thread.join();
    if (failed) std::rethrow_exception(failed);
  } else {
    second();
  }
}

float analyse_gain(const fs::path& source) {
  LevelHistogram histogram;
  SpoolReader reader(source);
  for (auto chunk = reader.next_chunk(); !chunk.empty(); chunk = reader.next_chunk()) {
    histogram.add(chunk);
  }
  return source_gain(histogram);
}

// Each source's gain. The sources are independent, so the system track is
// measured on a helper thread while this one measures the microphone: the
// analysis is half of a mixdown's work, and the page waits for it.
std::vector<float> analyse_gains(const std::vector<fs::path>& sources) {
  std::vector<float> gains(sources.size(), 1.0F);
  if (sources.size() != 2) {
    for (std::size_t s = 0; s < sources.size(); ++s) gains[s] = analyse_gain(sources[s]);
    return gains;
  }
  run_both([&] { gains[0] = analyse_gain(sources[0]); }, [&] { gains[1] = analyse_gain(sources[1]); });
  return gains;
}

// What one mix reads and writes.
struct MixPlan {
  fs::path folder;
  fs::path wav;
  fs::path partial;
  std::vector<fs::path> sources;  // the spool files present
  std::uint64_t samples = 0;      // the longest readable source's length: the output's
};

// The sources and the output's length. Refused before anything is written
// when that length cannot be described by the header's 32-bit sizes.
expected<MixPlan, std::string> plan_mix(const fs::path& folder) {
  MixPlan plan;
  plan.folder = folder;
  plan.wav = meeting_wav_path(folder);
  plan.partial = meeting_wav_partial_path(folder);
  for (const fs::path& source : {mic_spool_path(folder), system_spool_path(folder)}) {
    if (!is_file(source)) continue;
    plan.sources.push_back(source);
    // One that cannot be opened reads as empty: its length does not count.
    if (!File(open_file(source, "rb"))) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    if (!ec) plan.samples = std::max<std::uint64_t>(plan.samples, size / kSpoolSampleBytes);
  }
  if (plan.samples > kMaxWavSamples) return unexpected(std::string(kRecordingTooLong));
  return plan;
}

// The WAV file being written, under its temporary name: removed again unless
// the mix completes, so a failed mix never leaves a file behind that could be
// taken for the finished one. Whatever a crash leaves under that name is
// never read: the next mix writes it afresh.
class PartialWav {
 public:
  explicit PartialWav(fs::path path) : path_(std::move(path)) {
    errno = 0;
    file_.reset(open_file(path_, "wb"));
  }
  PartialWav(const PartialWav&) = delete;
  PartialWav& operator=(const PartialWav&) = delete;
  ~PartialWav() {
    if (kept_) return;
    file_.reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  std::FILE* get() const { return file_.get(); }

  // Writes the final header over the placeholder, puts the file on the disk
  // and renames it to `final_path`; the first failure, if any.
  std::error_code complete(const WavHeader& header, const fs::path& final_path) {
    int error = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) {
      error = last_error();
    }
    if (error == 0) error = sync_file(file_.get());
    if (std::fclose(file_.release()) != 0 && error == 0) error = last_error();
    if (error != 0) return {error, std::generic_category()};
    std::error_code renamed;
    fs::rename(path_, final_path, renamed);
    kept_ = !renamed;
    return renamed;
  }

 private:
  fs::path path_;
  File file_;
  bool kept_ = false;
};

// Writes samples [first, first + count) of the mix at their place in the
// file being written, through a stream of its own: the two halves of a mix
// are written side by side. Each sample depends only on the sources' samples
// at its index, so the halves join into exactly the mix made in one go.
expected<void, std::string> mix_segment(const MixPlan& plan, const std::vector<float>& gains,
                                        std::uint64_t first, std::uint64_t count) {
  errno = 0;
  File out(open_file(plan.partial, "r+b"));
  const std::uint64_t start = kWavHeaderSize + first * kWavSampleBytes;
  if (!out || !seek_to(out.get(), start)) return unexpected(os_error_text(last_error()));
  std::vector<SpoolReader> readers;
  readers.reserve(plan.sources.size());
  for (const fs::path& source : plan.sources) readers.emplace_back(source, first);

  std::vector<MixInput> inputs(readers.size());
  std::vector<float> scratch;
  std::vector<std::uint8_t> mixed(kWavSampleBytes * kChunkSamples);
  std::uint64_t done = 0;
  while (done < count) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSamples, count - done));
    // A source shorter than the others (or one that fails to read) adds
    // nothing past its end.
    for (std::size_t s = 0; s < readers.size(); ++s) inputs[s] = {readers[s].next_chunk(n), gains[s]};
    mix_chunk(inputs, n, scratch, mixed.data());
    if (std::fwrite(mixed.data(), 1, kWavSampleBytes * n, out.get()) != kWavSampleBytes * n) {
      return unexpected(os_error_text(last_error()));
    }
    done += n;
  }
  if (std::fclose(out.release()) != 0) return unexpected(os_error_text(last_error()));
  return {};
}

// Mixes the sources into the file being written, after its placeholder
// header: two halves side by side when there is enough to share.
expected<void, std::string> write_mix(const MixPlan& plan, std::FILE* header_stream) {
  const WavHeader placeholder = wav_header(0);
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), header_stream) != placeholder.size() ||
      std::fflush(header_stream) != 0) {
    return unexpected(os_error_text(last_error()));
  }
  const std::vector<float> gains = analyse_gains(plan.sources);
  if (plan.samples < 4 * kChunkSamples) return mix_segment(plan, gains, 0, plan.samples);

  const std::uint64_t half = plan.samples / 2 / kChunkSamples * kChunkSamples;
  expected<void, std::string> front;
  expected<void, std::string> back;
  run_both([&] { front = mix_segment(plan, gains, 0, half); },
           [&] { back = mix_segment(plan, gains, half, plan.samples - half); });
  return front ? back : front;
}

}  // namespace

expected<ReadOnlyFile, std::string> mixdown(const fs::path& folder) {
  if (const fs::path wav = meeting_wav_path(folder); is_file(wav)) return ReadOnlyFile::open(wav);

  auto plan = plan_mix(folder);
  if (!plan) return unexpected(std::move(plan.error()));

  if (plan->samples == 0) return unexpected(std::string(kNoAudioCaptured));
  {
    PartialWav output(plan->partial);
    if (output.get() == nullptr) return unexpected(os_error_text(last_error()));
    if (const auto written = write_mix(*plan, output.get()); !written) return unexpected(written.error());
    if (const auto failed = output.complete(wav_header(plan->samples), plan->wav)) {
      return unexpected(failed.message());
    }
  }
  // The rename must be on the disk before the spool files go: until then they
  // are the only copy a crash is sure to leave.
  if (const int error = sync_folder(plan->folder); error != 0) return unexpected(os_error_text(error));
  for (const fs::path& source : plan->sources) {
    std::error_code ignored;
    fs::remove(source, ignored);
  }
  return ReadOnlyFile::open(plan->wav);
}

}  // namespace quillmark
