#include "recordings/mix_pass.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "audio_dsp/level_histogram.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "common/cpu_count.hpp"
#include "common/file_writes.hpp"
#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "recordings/output_file.hpp"
#include "recordings/parallel_work.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

// Frames read, rendered and written in one go: 262,144 bytes of a spool file.
constexpr std::size_t kChunkFrames = 65536;
// Threads worth starting: more stretches make more joins and gain little.
constexpr std::size_t kMostThreads = 8;
// A stretch of WAV output alone is not worth a thread below about a minute.
constexpr std::uint64_t kLeastWavStretch = std::uint64_t{1} << 20U;

std::string os_error_text(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t pass_threads() {
  return std::clamp<std::size_t>(usable_cpus(), 1, kMostThreads);
}

std::uint64_t spool_frames(const std::optional<ReadOnlyFile>& file) {
  return file ? file->size() / kSpoolSampleBytes : 0;
}

// Reads `count` spool samples from sample `at` into `out`; the samples read
// (fewer where the file ends).
expected<std::size_t, std::string> read_floats(const ReadOnlyFile& file, std::uint64_t at,
                                               std::size_t count, float* out) {
  const auto read = file.read_at(at * kSpoolSampleBytes,
                                 {reinterpret_cast<std::uint8_t*>(out), count * kSpoolSampleBytes});
  if (!read) return unexpected(read.error());
  const std::size_t samples = *read / kSpoolSampleBytes;
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = std::bit_cast<float>(little_endian32(std::bit_cast<std::uint32_t>(out[i])));
    }
  }
  return samples;
}

// 16-bit samples between the byte order of the files (little-endian) and
// this machine's; nothing to do on a little-endian one.
void swap_to_native(std::span<std::int16_t> samples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::int16_t& s : samples) {
      const auto v = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>((v >> 8U) | (v << 8U)));
    }
  }
}

// The audio a pass renders its files from: any stretch of it, as each kind
// of file holds it.
class PassReader {
 public:
  virtual ~PassReader() = default;
  // Loads frames [at, at + count); count at most kChunkFrames.
  virtual expected<void, std::string> load(std::uint64_t at, std::size_t count) = 0;
  // The loaded frames as a file of `kind` holds them: interleaved, native
  // byte order. Valid until the next load.
  virtual std::span<const std::int16_t> render(OutputChoice kind) = 0;
};

class PassAudio {
 public:
  virtual ~PassAudio() = default;
  virtual std::uint64_t frames() const = 0;
  // One reader for each thread.
  virtual std::unique_ptr<PassReader> reader() const = 0;
};

// ---------------------------------------------------------------------------
// The spool files as the mixdown renders them: each source given its gain
// from its own levels, then mixed into one channel (soft-limited, quantised)
// or kept on a channel of its own by the same rules; the microphone, for an
// echo-removed file, first cleaned of the system audio's echo.

float gain_of(const ReadOnlyFile& file, std::uint64_t frames) {
  LevelHistogram histogram;
  std::vector<float> buffer(kChunkFrames);
  for (std::uint64_t at = 0; at < frames; at += kChunkFrames) {
    const auto got = read_floats(
        file, at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frames - at)),
        buffer.data());
    // A track that cannot be read to its end is measured on what was read;
    // the mix then fails on the same read.
    if (!got || *got == 0) break;
    histogram.add({buffer.data(), *got});
  }
  return source_gain(histogram);
}

// Where each rendered kind sits in a reader's cache.
std::size_t kind_slot(OutputChoice kind) {
  return (kind.tracks == OutputTracks::Separate ? 2U : 0U) + (kind.echo_cancellation ? 1U : 0U);
}

class SpoolAudio final : public PassAudio {
 public:
  SpoolAudio(const RecordingFolder& folder, const SpoolTracks& tracks)
      : folder_(&folder), tracks_(&tracks) {}

  // The gains, and the echo-removed microphone when `echo` asks for one:
  // the first read of the tracks, on up to `threads` threads.
  expected<void, std::string> prepare(bool plain, const EchoCancellerFactory* echo,
                                      std::size_t threads) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<WorkItem> items;
    // The longest first: the canceller runs through the microphone alone.
    const bool cleans = echo != nullptr && tracks_->mic && tracks_->system;
    if (cleans) items.emplace_back([this, echo] { return remove_echo(*echo); });
    if (tracks_->mic && (plain || (echo != nullptr && !cleans))) {
      items.emplace_back([this] {
        mic_gain_ = gain_of(*tracks_->mic, tracks_->mic_frames());
        return expected<void, std::string>();
      });
    }
    if (tracks_->system) {
      items.emplace_back([this] {
        system_gain_ = gain_of(*tracks_->system, tracks_->system_frames());
        return expected<void, std::string>();
      });
    }
    if (auto done = run_in_parallel(items, threads); !done) return done;
    // Without both tracks there is no echo to remove: the microphone as it is.
    if (!cleans) clean_gain_ = mic_gain_;
    const auto gain = [](float g) { return Fixed{static_cast<double>(g), 3}; };
    if (cleans) {
      log_debug("mixdown-gains", "mixdown of ", folder_->name(), ": gains mic ", gain(mic_gain_),
                ", echo-removed mic ", gain(clean_gain_), ", system ", gain(system_gain_),
                " (analysis ", Fixed{seconds_since(started), 3}, " s)");
    } else {
      log_debug("mixdown-gains", "mixdown of ", folder_->name(), ": gains mic ", gain(mic_gain_),
                ", system ", gain(system_gain_), " (analysis ", Fixed{seconds_since(started), 3},
                " s)");
    }
    return {};
  }

  std::uint64_t frames() const override { return tracks_->frames(); }
  std::unique_ptr<PassReader> reader() const override;

 private:
  class Reader;

  // Runs the microphone through the canceller, the system audio as its
  // reference, into the scratch file, measuring the cleaned track's levels
  // on the way.
  expected<void, std::string> remove_echo(const EchoCancellerFactory& factory) {
    const auto started = std::chrono::steady_clock::now();
    auto canceller = factory.make();
    if (!canceller) return unexpected(std::string(kEchoRemovalFailedPrefix) + canceller.error());
    auto scratch =
        PartialOutput::create(*folder_, kEchoRemovedMicScratchName, kEchoRemovedMicScratchName);
    if (!scratch) return unexpected(std::move(scratch.error()));
    const std::uint64_t total = tracks_->mic_frames();
    LevelHistogram histogram;
    std::uint64_t written = 0;
    std::vector<float> mic(kChunkFrames);
    std::vector<float> reference(kChunkFrames);
    std::vector<float> cleaned;
    cleaned.reserve(2 * kChunkFrames);
    const auto keep = [&](std::size_t count) -> expected<void, std::string> {
      // A canceller that gives more than it was fed: the extra is dropped.
      count = static_cast<std::size_t>(std::min<std::uint64_t>(count, total - written));
      histogram.add({cleaned.data(), count});
      if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i) {
          cleaned[i] =
              std::bit_cast<float>(little_endian32(std::bit_cast<std::uint32_t>(cleaned[i])));
        }
      }
      if (std::fwrite(cleaned.data(), kSpoolSampleBytes, count, scratch->stream()) != count) {
        return unexpected(os_error_text(errno));
      }
      written += count;
      cleaned.clear();
      return {};
    };
    for (std::uint64_t at = 0; at < total; at += kChunkFrames) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, total - at));
      const auto got_mic = read_floats(*tracks_->mic, at, want, mic.data());
      if (!got_mic) return unexpected(got_mic.error());
      std::fill(reference.begin(), reference.end(), 0.0F);
      if (at < tracks_->system_frames()) {
        const auto got = read_floats(*tracks_->system, at, want, reference.data());
        if (!got) return unexpected(got.error());
      }
      // A track that shrank while it was read: the rest as silence.
      std::fill(mic.begin() + static_cast<std::ptrdiff_t>(*got_mic), mic.end(), 0.0F);
      (*canceller)->process({mic.data(), want}, {reference.data(), want}, cleaned);
      if (auto kept = keep(cleaned.size()); !kept) return kept;
    }
    (*canceller)->finish(cleaned);
    if (auto kept = keep(cleaned.size()); !kept) return kept;
    if (written < total) {
      log_warning("mixdown-echo", "mixdown of ", folder_->name(), ": the echo canceller gave ",
                  written, " of ", total, " samples; the rest is silence");
      while (written < total) {
        cleaned.assign(
            static_cast<std::size_t>(std::min<std::uint64_t>(total - written, kChunkFrames)), 0.0F);
        if (auto kept = keep(cleaned.size()); !kept) return kept;
      }
    }
    if (std::fflush(scratch->stream()) != 0) return unexpected(os_error_text(errno));
    auto readable = folder_->read_only(kEchoRemovedMicScratchName);
    if (!readable) return unexpected(std::move(readable.error()));
    clean_gain_ = source_gain(histogram);
    clean_.emplace(std::move(*readable));
    scratch_.emplace(std::move(*scratch));  // removed with this pass
    log_info("mixdown-echo", "mixdown of ", folder_->name(), ": echo removed from ",
             Fixed{static_cast<double>(total) / kRecordingSampleRate, 1}, " s of microphone in ",
             Fixed{seconds_since(started), 2}, " s");
    return {};
  }

  const RecordingFolder* folder_;
  const SpoolTracks* tracks_;
  float mic_gain_ = 1.0F;
  float clean_gain_ = 1.0F;
  float system_gain_ = 1.0F;
  // The scratch file, removed with the pass once its reader has closed it
  // (Windows removes no file that is open).
  std::optional<PartialOutput> scratch_;
  std::optional<ReadOnlyFile> clean_;
};

class SpoolAudio::Reader final : public PassReader {
 public:
  explicit Reader(const SpoolAudio& audio) : audio_(&audio) {}

  expected<void, std::string> load(std::uint64_t at, std::size_t count) override {
    count_ = count;
    rendered_ = {};
    const SpoolTracks& tracks = *audio_->tracks_;
    const auto read = [&](const std::optional<ReadOnlyFile>& file, std::uint64_t frames,
                          std::vector<float>& into) -> expected<std::size_t, std::string> {
      if (!file || at >= frames) return 0;
      into.resize(kChunkFrames);
      return read_floats(*file, at,
                         static_cast<std::size_t>(std::min<std::uint64_t>(count, frames - at)),
                         into.data());
    };
    auto mic = read(tracks.mic, tracks.mic_frames(), mic_);
    if (!mic) return unexpected(std::move(mic.error()));
    auto system = read(tracks.system, tracks.system_frames(), system_);
    if (!system) return unexpected(std::move(system.error()));
    auto clean = read(audio_->clean_, tracks.mic_frames(), clean_);
    if (!clean) return unexpected(std::move(clean.error()));
    mic_length_ = *mic;
    system_length_ = *system;
    clean_length_ = *clean;
    return {};
  }

  std::span<const std::int16_t> render(OutputChoice kind) override {
    const std::size_t slot = kind_slot(kind);
    std::vector<std::int16_t>& out = cache_[slot];
    if (rendered_[slot]) return {out.data(), count_ * output_channels(kind)};
    rendered_[slot] = true;
    const SpoolTracks& tracks = *audio_->tracks_;
    // The echo-removed microphone when the pass made one; else the
    // microphone as it is, which then has no echo to remove.
    const bool cleaned = kind.echo_cancellation && audio_->clean_.has_value();
    const MixInput mic{cleaned ? std::span<const float>(clean_.data(), clean_length_)
                               : std::span<const float>(mic_.data(), mic_length_),
                       kind.echo_cancellation ? audio_->clean_gain_ : audio_->mic_gain_};
    const MixInput system{{system_.data(), system_length_}, audio_->system_gain_};
    if (kind.tracks == OutputTracks::Mono) {
      // The sources in the order the mix has always summed them, each only
      // when its file is there.
      MixInput inputs[2];
      std::size_t n = 0;
      if (tracks.mic) inputs[n++] = mic;
      if (tracks.system) inputs[n++] = system;
      out.resize(count_);
      mix_chunk({inputs, n}, count_, scratch_, reinterpret_cast<std::uint8_t*>(out.data()));
      swap_to_native(out);
      return out;
    }
    left_.resize(count_);
    right_.resize(count_);
    mix_chunk({&mic, 1}, count_, scratch_, reinterpret_cast<std::uint8_t*>(left_.data()));
    mix_chunk({&system, 1}, count_, scratch_, reinterpret_cast<std::uint8_t*>(right_.data()));
    swap_to_native(left_);
    swap_to_native(right_);
    out.resize(2 * count_);
    for (std::size_t i = 0; i < count_; ++i) {
      out[2 * i] = left_[i];
      out[2 * i + 1] = right_[i];
    }
    return out;
  }

 private:
  const SpoolAudio* audio_;
  std::size_t count_ = 0;
  std::vector<float> mic_, system_, clean_;
  std::size_t mic_length_ = 0, system_length_ = 0, clean_length_ = 0;
  std::array<std::vector<std::int16_t>, 4> cache_;
  std::array<bool, 4> rendered_{};
  std::vector<std::int16_t> left_, right_;
  std::vector<float> scratch_;
};

std::unique_ptr<PassReader> SpoolAudio::reader() const {
  return std::make_unique<Reader>(*this);
}

// ---------------------------------------------------------------------------
// A WAV file of this program's, given again in another format.

class WavAudio final : public PassAudio {
 public:
  WavAudio(const ReadOnlyFile& file, WavLayout layout) : file_(&file), layout_(layout) {}

  std::uint64_t frames() const override { return layout_.frames; }
  std::unique_ptr<PassReader> reader() const override {
    return std::make_unique<Reader>(*file_, layout_.channels);
  }

 private:
  class Reader final : public PassReader {
   public:
    Reader(const ReadOnlyFile& file, unsigned channels) : file_(&file), channels_(channels) {}
    expected<void, std::string> load(std::uint64_t at, std::size_t count) override {
      samples_.resize(count * channels_);
      const auto read = file_->read_at(
          kWavHeaderSize + at * kWavSampleBytes * channels_,
          {reinterpret_cast<std::uint8_t*>(samples_.data()), samples_.size() * kWavSampleBytes});
      if (!read) return unexpected(read.error());
      if (*read != samples_.size() * kWavSampleBytes) {
        return unexpected(std::string(kAnswerFileShrank));
      }
      swap_to_native(samples_);
      return {};
    }
    std::span<const std::int16_t> render(OutputChoice) override { return samples_; }

   private:
    const ReadOnlyFile* file_;
    unsigned channels_;
    std::vector<std::int16_t> samples_;
  };

  const ReadOnlyFile* file_;
  WavLayout layout_;
};

// ---------------------------------------------------------------------------
// The files of one pass, and the work that fills them.

struct PassFile {
  OutputChoice choice;
  PartialOutput file;
  std::unique_ptr<Encoding> encoding;  // none for a WAV file
};

// Primes piece `k` (after the first) of `encoding`, which starts at `from`,
// with the audio before it.
expected<void, std::string> prime_piece(PassReader& reader, OutputChoice kind, Encoding& encoding,
                                        std::size_t k, std::uint64_t from) {
  if (k == 0) return {};
  for (std::uint64_t at = from - std::min(from, encoding.prime_frames()); at < from;
       at += kChunkFrames) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, from - at));
    if (auto loaded = reader.load(at, count); !loaded) return loaded;
    if (auto primed = encoding.piece(k).prime(reader.render(kind)); !primed) return primed;
  }
  return {};
}

// Feeds piece `k` of `encoding` its stretch [from, to), primed first.
expected<void, std::string> feed_piece(PassReader& reader, OutputChoice kind, Encoding& encoding,
                                       std::size_t k, std::uint64_t from, std::uint64_t to) {
  if (auto primed = prime_piece(reader, kind, encoding, k, from); !primed) return primed;
  EncodingPiece& piece = encoding.piece(k);
  for (std::uint64_t at = from; at < to; at += kChunkFrames) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, to - at));
    if (auto loaded = reader.load(at, count); !loaded) return loaded;
    if (auto wrote = piece.write(reader.render(kind)); !wrote) return wrote;
  }
  return piece.finish();
}

expected<void, std::string> write_wav_stretch(const PassFile& out, std::uint64_t at,
                                              std::span<const std::int16_t> samples) {
  const std::uint64_t offset = kWavHeaderSize + at * kWavSampleBytes * output_channels(out.choice);
  int error = 0;
  if constexpr (std::endian::native == std::endian::little) {
    error = write_at(
        out.file.stream(), offset,
        {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * kWavSampleBytes});
  } else {
    std::vector<std::uint8_t> bytes(samples.size() * kWavSampleBytes);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    error = write_at(out.file.stream(), offset, bytes);
  }
  if (error != 0) return unexpected(os_error_text(error));
  return {};
}

// Where the pass cuts the audio into stretches: the encoder's pieces when it
// has several, else even stretches of WAV output.
std::vector<std::uint64_t> stretch_starts(const std::vector<PassFile>& files, std::uint64_t frames,
                                          std::size_t threads) {
  for (const PassFile& file : files) {
    if (!file.encoding || file.encoding->pieces() < 2) continue;
    std::vector<std::uint64_t> starts;
    for (std::size_t k = 0; k < file.encoding->pieces(); ++k) {
      starts.push_back(file.encoding->piece_start(k));
    }
    return starts;
  }
  const std::uint64_t stretches = std::clamp<std::uint64_t>(frames / kLeastWavStretch, 1, threads);
  std::vector<std::uint64_t> starts;
  for (std::uint64_t k = 0; k < stretches; ++k) starts.push_back(frames * k / stretches);
  return starts;
}

bool follows(const Encoding& encoding, const std::vector<std::uint64_t>& starts) {
  if (encoding.pieces() != starts.size()) return false;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    if (encoding.piece_start(k) != starts[k]) return false;
  }
  return true;
}

// Renders `audio` into every file, then puts each in place: the recording's
// own WAV file last.
expected<void, std::string> run_pass(const RecordingFolder& folder, const PassAudio& audio,
                                     std::span<const OutputChoice> outputs,
                                     const MixdownTools& tools, std::size_t threads) {
  const std::uint64_t frames = audio.frames();
  std::vector<PassFile> files;
  files.reserve(outputs.size());
  for (const OutputChoice choice : outputs) {
    const OutputFileName& names = output_file(choice);
    auto file = PartialOutput::create(folder, names.partial, names.name);
    if (!file) return unexpected(std::move(file.error()));
    PassFile out{choice, std::move(*file), nullptr};
    if (choice.format != OutputFormat::Wav) {
      const AudioEncoder* encoder = tools.encoder(choice.format);
      if (encoder == nullptr) return unexpected(std::string(kFormatUnavailable));
      auto encoding = encoder->start({output_channels(choice), frames, threads, out.file.stream()});
      if (!encoding) return unexpected(std::move(encoding.error()));
      out.encoding = std::move(*encoding);
    }
    files.push_back(std::move(out));
  }

  const std::vector<std::uint64_t> starts = stretch_starts(files, frames, threads);
  const auto stretch_end = [&](std::size_t k) {
    return k + 1 < starts.size() ? starts[k + 1] : frames;
  };
  std::vector<WorkItem> items;
  // An encoder that cannot follow the stretches runs through the whole
  // recording on a thread of its own, with a reader of its own; first, as
  // the longest.
  std::vector<const PassFile*> followers;
  for (const PassFile& file : files) {
    if (!file.encoding) continue;
    if (follows(*file.encoding, starts)) {
      followers.push_back(&file);
      continue;
    }
    items.emplace_back([&audio, &file, frames]() -> expected<void, std::string> {
      const auto reader = audio.reader();
      Encoding& encoding = *file.encoding;
      for (std::size_t k = 0; k < encoding.pieces(); ++k) {
        const std::uint64_t to = k + 1 < encoding.pieces() ? encoding.piece_start(k + 1) : frames;
        auto fed = feed_piece(*reader, file.choice, encoding, k, encoding.piece_start(k), to);
        if (!fed) return fed;
      }
      return {};
    });
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    items.emplace_back([&, k]() -> expected<void, std::string> {
      const auto reader = audio.reader();
      const std::uint64_t from = starts[k];
      const std::uint64_t to = stretch_end(k);
      for (const PassFile* follower : followers) {
        auto primed = prime_piece(*reader, follower->choice, *follower->encoding, k, from);
        if (!primed) return primed;
      }
      for (std::uint64_t at = from; at < to; at += kChunkFrames) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, to - at));
        if (auto loaded = reader->load(at, count); !loaded) return loaded;
        for (const PassFile& file : files) {
          if (!file.encoding) {
            if (auto wrote = write_wav_stretch(file, at, reader->render(file.choice)); !wrote) {
              return wrote;
            }
          }
        }
        for (const PassFile* follower : followers) {
          auto wrote = follower->encoding->piece(k).write(reader->render(follower->choice));
          if (!wrote) return wrote;
        }
      }
      for (const PassFile* follower : followers) {
        if (auto finished = follower->encoding->piece(k).finish(); !finished) return finished;
      }
      return {};
    });
  }
  if (auto rendered = run_in_parallel(items, threads); !rendered) return rendered;

  // Each file complete and renamed; the recording's own WAV file only once
  // the others' renames are on the disk.
  const auto put_in_place = [&](PassFile& out) -> expected<void, std::string> {
    if (out.encoding) {
      if (auto completed = out.encoding->complete(); !completed) return completed;
    } else {
      const WavHeader header = wav_header(frames, output_channels(out.choice));
      if (const int error = write_at(out.file.stream(), 0, header); error != 0) {
        return unexpected(os_error_text(error));
      }
    }
    if (const std::error_code failed = out.file.complete()) return unexpected(failed.message());
    return {};
  };
  bool others = false;
  for (PassFile& out : files) {
    if (out.choice.is_default()) continue;
    if (auto placed = put_in_place(out); !placed) return placed;
    others = true;
  }
  if (others) {
    if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));
  }
  for (PassFile& out : files) {
    if (!out.choice.is_default()) continue;
    if (auto placed = put_in_place(out); !placed) return placed;
    if (const int error = folder.sync(); error != 0) return unexpected(os_error_text(error));
  }
  return {};
}

}  // namespace

std::uint64_t SpoolTracks::mic_frames() const {
  return spool_frames(mic);
}
std::uint64_t SpoolTracks::system_frames() const {
  return spool_frames(system);
}
std::uint64_t SpoolTracks::frames() const {
  return std::max(mic_frames(), system_frames());
}

expected<void, std::string> mix_tracks(const RecordingFolder& folder, const SpoolTracks& tracks,
                                       std::span<const OutputChoice> outputs,
                                       const MixdownTools& tools) {
  bool plain = false;
  bool echo = false;
  for (const OutputChoice choice : outputs) {
    if (choice.format == OutputFormat::Wav &&
        tracks.frames() > max_wav_frames(output_channels(choice))) {
      return unexpected(std::string(kRecordingTooLong));
    }
    (choice.echo_cancellation ? echo : plain) = true;
  }
  if (echo && tools.echo_cancellers == nullptr) {
    return unexpected(std::string(kEchoRemovalUnavailable));
  }
  const std::size_t threads = pass_threads();
  SpoolAudio audio(folder, tracks);
  if (auto prepared = audio.prepare(plain, echo ? tools.echo_cancellers : nullptr, threads);
      !prepared) {
    return prepared;
  }
  return run_pass(folder, audio, outputs, tools, threads);
}

expected<void, std::string> encode_from_wav(const RecordingFolder& folder, const ReadOnlyFile& base,
                                            WavLayout layout, OutputChoice target,
                                            const MixdownTools& tools) {
  const WavAudio audio(base, layout);
  const OutputChoice outputs[] = {target};
  return run_pass(folder, audio, outputs, tools, pass_threads());
}

}  // namespace quillmark
