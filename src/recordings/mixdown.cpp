#include "recordings/mixdown.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <system_error>
#include <thread>

#include "audio_dsp/level_histogram.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "common/file_sync.hpp"
#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "recordings/leftovers.hpp"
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

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}
int last_error() {
  return errno != 0 ? errno : EIO;
}

// One spool file read chunk by chunk. A file that cannot be opened reads as
// empty; a failed read ends its chunk early and the next chunk reads on.
class SpoolReader {
 public:
  SpoolReader(const RecordingFolder& folder, std::string_view name)
      : file_(folder.open_for_reading(name)) {}

  std::span<const float> next_chunk() {
    if (!file_) return {};
    const std::size_t bytes =
        std::fread(buffer_.data(), 1, buffer_.size() * sizeof(float), file_.get());
    if (std::ferror(file_.get()) != 0) std::clearerr(file_.get());
    const std::size_t samples = bytes / sizeof(float);  // a torn last sample is dropped
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < samples; ++i) {
        buffer_[i] =
            std::bit_cast<float>(little_endian32(std::bit_cast<std::uint32_t>(buffer_[i])));
      }
    }
    return {buffer_.data(), samples};
  }

 private:
  File file_;
  std::vector<float> buffer_ = std::vector<float>(kChunkSamples);
};

float analyse_gain(const RecordingFolder& folder, std::string_view source) {
  LevelHistogram histogram;
  SpoolReader reader(folder, source);
  for (auto chunk = reader.next_chunk(); !chunk.empty(); chunk = reader.next_chunk()) {
    histogram.add(chunk);
  }
  return source_gain(histogram);
}

// Each source's gain. The sources are independent, so the system track is
// measured on a helper thread while this one measures the microphone: the
// analysis is most of a mixdown's work, and the page waits for it.
std::vector<float> analyse_gains(const RecordingFolder& folder,
                                 const std::vector<std::string_view>& sources) {
  std::vector<float> gains(sources.size(), 1.0F);
  if (sources.size() != 2) {
    for (std::size_t s = 0; s < sources.size(); ++s) gains[s] = analyse_gain(folder, sources[s]);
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
        gains[1] = analyse_gain(folder, sources[1]);
        helped.store(true);
      } catch (...) {
        // Measured again below, on this thread.
      }
    });
  } catch (const std::system_error&) {
  }
  gains[0] = analyse_gain(folder, sources[0]);
  if (helper.thread.joinable()) helper.thread.join();
  if (!helped.load()) gains[1] = analyse_gain(folder, sources[1]);
  return gains;
}

// What one mix reads and writes.
struct MixPlan {
  const RecordingFolder* folder = nullptr;
  std::vector<std::string_view> sources;  // the spool files present
  std::uint64_t spooled = 0;              // their bytes
  std::uint64_t samples = 0;              // the longest source's length: the output's
};

// The sources and the output's length. Refused before anything is written
// when that length cannot be described by the header's 32-bit sizes.
expected<MixPlan, std::string> plan_mix(const RecordingFolder& folder) {
  MixPlan plan;
  plan.folder = &folder;
  for (const std::string_view source : {kMicSpoolName, kSystemSpoolName}) {
    const auto size = folder.regular_size(source);
    if (!size) continue;
    plan.samples = std::max<std::uint64_t>(plan.samples, *size / kSpoolSampleBytes);
    plan.spooled += *size;
    plan.sources.push_back(source);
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
  explicit PartialWav(const RecordingFolder& folder) : folder_(&folder) {
    errno = 0;
    file_.reset(folder.create_for_writing(kMeetingWavPartialName));
  }
  PartialWav(const PartialWav&) = delete;
  PartialWav& operator=(const PartialWav&) = delete;
  ~PartialWav() {
    if (kept_) return;
    file_.reset();
    folder_->remove(kMeetingWavPartialName);
  }

  std::FILE* get() const { return file_.get(); }

  // Writes the final header over the placeholder, puts the file on the disk
  // and renames it to the WAV file's name; the first failure, if any.
  std::error_code complete(const WavHeader& header) {
    int error = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) {
      error = last_error();
    }
    if (error == 0) error = sync_file(file_.get());
    if (std::fclose(file_.release()) != 0 && error == 0) error = last_error();
    if (error != 0) return {error, std::generic_category()};
    const std::error_code renamed = folder_->rename(kMeetingWavPartialName, kMeetingWavName);
    kept_ = !renamed;
    return renamed;
  }

 private:
  const RecordingFolder* folder_;
  File file_;
  bool kept_ = false;
};

// Mixes the sources into the open output; returns the samples written.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

expected<std::uint64_t, std::string> write_mix(const MixPlan& plan, std::FILE* out) {
  const auto analysis_started = std::chrono::steady_clock::now();
  const std::vector<float> gains = analyse_gains(*plan.folder, plan.sources);
  if (!gains.empty() && log_enabled(LogLevel::Debug)) {
    std::string text;
    for (std::size_t s = 0; s < gains.size(); ++s) {
      text += s == 0 ? "" : ", ";
      text += std::string(plan.sources[s]) + " ";
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.3f", static_cast<double>(gains[s]));
      text += digits;
    }
    log_debug("mixdown-gains", "mixdown of ", plan.folder->name(), ": gains ", text, " (analysis ",
              Fixed{seconds_since(analysis_started), 3}, " s)");
  }
  std::vector<SpoolReader> readers;
  readers.reserve(plan.sources.size());
  for (const std::string_view source : plan.sources) readers.emplace_back(*plan.folder, source);

  const WavHeader placeholder = wav_header(0);
  if (std::fwrite(placeholder.data(), 1, placeholder.size(), out) != placeholder.size()) {
    return unexpected(os_error_text(last_error()));
  }

  std::uint64_t written = 0;
  std::vector<MixInput> inputs(readers.size());
  std::vector<float> scratch;
  std::vector<std::uint8_t> mixed(kWavSampleBytes * kChunkSamples);
  for (;;) {
    std::size_t n = 0;
    for (std::size_t s = 0; s < readers.size(); ++s) {
      inputs[s] = {readers[s].next_chunk(), gains[s]};
      n = std::max(n, inputs[s].samples.size());
    }
    if (n == 0) return written;
    // A source that grew since it was measured must not make the sizes wrap.
    if (written + n > kMaxWavSamples) return unexpected(std::string(kRecordingTooLong));
    mix_chunk(inputs, n, scratch, mixed.data());
    if (std::fwrite(mixed.data(), 1, kWavSampleBytes * n, out) != kWavSampleBytes * n) {
      return unexpected(os_error_text(last_error()));
    }
    written += n;
  }
}

// Plans and writes the WAV file, then lets the spool files go.
expected<ReadOnlyFile, std::string> mix_folder(const RecordingFolder& folder);

}  // namespace

expected<ReadOnlyFile, std::string> mixdown(const fs::path& folder) {
  auto open = RecordingFolder::open(folder);
  if (!open) return unexpected(open.error().message());
  return mixdown(*open);
}

expected<ReadOnlyFile, std::string> mixdown(const RecordingFolder& folder) {
  const std::string id = folder.name();
  if (folder.regular_size(kMeetingWavName)) {
    log_debug("mixdown-reuse", "mixdown of ", id, ": its WAV file is already there");
    clear_leftovers(folder);
    return folder.read_only(kMeetingWavName);
  }
  if (folder.has_entry(kMeetingWavName)) {
    log_warning(
        "mixdown-not-a-file", "mixdown of ", id, ": its ", kMeetingWavName,
        " is not a regular file (a link, a FIFO or a folder); mixed again from its spool files");
  }
  const auto started = std::chrono::steady_clock::now();
  auto mixed = mix_folder(folder);
  if (!mixed) {
    log_warning("mixdown-failed", "mixdown of ", id, " failed after ",
                Fixed{seconds_since(started), 2}, " s: ", mixed.error());
    return mixed;
  }
  log_info("mixdown-end", "mixdown of ", id, " done in ", Fixed{seconds_since(started), 2},
           " s: ", mixed->size(), " bytes of WAV");
  return mixed;
}

namespace {

expected<ReadOnlyFile, std::string> mix_folder(const RecordingFolder& folder) {
  auto plan = plan_mix(folder);
  if (!plan) return unexpected(std::move(plan.error()));
  log_info("mixdown-start", "mixdown of ", folder.name(), " started: ", plan->sources.size(),
           " spool file(s), ", plan->spooled, " bytes, ",
           Fixed{static_cast<double>(plan->samples) / 16000.0, 1}, " s at 16 kHz");

  {
    PartialWav output(folder);
    if (output.get() == nullptr) return unexpected(os_error_text(last_error()));
    const auto written = write_mix(*plan, output.get());
    if (!written) return unexpected(written.error());
    if (*written == 0) return unexpected(std::string(kNoAudioCaptured));
    if (const auto failed = output.complete(wav_header(*written))) {
      return unexpected(failed.message());
    }
  }
  // The rename must be on the disk before the spool files go: until then they
  // are the only copy a crash is sure to leave.
  if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));
  for (const std::string_view source : plan->sources) folder.remove(source);
  return folder.read_only(kMeetingWavName);
}

}  // namespace
}  // namespace quillmark
