// Mixdown of two spool files into meeting.wav: ours against `sox -m` with
// normalising to a 16-bit WAV, and against the floor of reading both files
// once and writing the WAV file once, durably (fsync of the file and its
// folder, as ours does), all in wall time. And the compressed files a
// finish can be asked for: ours (the whole finish: the mix, the WAV file
// and the compressed file, each durable) against the reference encoders
// `opusenc` (speech, 24 kbit/s) and `flac` (level 5) compressing the
// finished WAV file alone; with the files' sizes per hour.
//
//   mixdown_bench [--minutes=N] [benchmark flags]
// --minutes: length of each spool file (default 2; 60 for the hour, 2 x 230 MB).
// Ours uses every processor it may run on: `taskset -c 0,1 mixdown_bench`
// measures a two-core machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "ratio_reporter.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"

namespace {

namespace fs = std::filesystem;

double g_minutes = 2.0;
fs::path g_dir;  // masters/ holds the spool files; each run mixes hard links to them

// Voice-like bursts on one track, music-like tones on the other.
void write_spool(const fs::path& path, unsigned seed, bool voice) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  const auto total = static_cast<std::size_t>(g_minutes * 60 * 16000);
  std::vector<float> block(16000);
  for (std::size_t done = 0; done < total; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const double t = static_cast<double>(done + i) / 16000.0;
      const double v = voice ? 0.25 * std::sin(2 * std::numbers::pi * 170.0 * t) *
                                   std::max(0.0, std::sin(2 * std::numbers::pi * 0.8 * t))
                             : 0.08 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                   0.05 * std::sin(2 * std::numbers::pi * 660.0 * t);
      block[i] = static_cast<float>(v) + noise(rng);
    }
    std::fwrite(block.data(), sizeof(float), std::min(block.size(), total - done), f);
  }
  std::fclose(f);
}

void set_up() {
  g_dir = fs::temp_directory_path() / ("quillmark-mixdown-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir / "masters");
  write_spool(g_dir / "masters" / "mic.f32", 1, true);
  write_spool(g_dir / "masters" / "system.f32", 2, false);
}

void report(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      g_minutes * 60 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const quillmark::OggOpusEncoder g_opus;
const quillmark::FlacEncoder g_flac;

// A canceller that gives the microphone back as it was fed: what a finish
// with echo removal costs beyond the canceller's own work (the cleaned track
// kept on disk, measured and read again).
class PassingCanceller final : public quillmark::EchoCanceller {
 public:
  void process(std::span<const float> mic, std::span<const float>,
               std::vector<float>& cleaned) override {
    cleaned.insert(cleaned.end(), mic.begin(), mic.end());
  }
  void finish(std::vector<float>&) override {}
};
class PassingCancellers final : public quillmark::EchoCancellerFactory {
 public:
  quillmark::expected<std::unique_ptr<quillmark::EchoCanceller>, std::string> make()
      const override {
    return std::make_unique<PassingCanceller>();
  }
};
const PassingCancellers g_passing;
std::map<std::string, std::uintmax_t> g_sizes;  // bytes of each kind of file

// A finish of the masters' recording into `choice`'s file.
void finish_into(benchmark::State& state, quillmark::OutputChoice choice) {
  const fs::path folder = g_dir / "recording";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_hard_link(g_dir / "masters" / "mic.f32", folder / "mic.f32");
    fs::create_hard_link(g_dir / "masters" / "system.f32", folder / "system.f32");
    state.ResumeTiming();
    const auto file = quillmark::mixdown(folder, choice, {&g_opus, &g_flac, &g_passing});
    if (!file) {
      state.SkipWithError(file.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(file->size());
    g_sizes[std::string(quillmark::output_file_name(choice))] = file->size();
  }
  report(state);
}

void BM_Ours(benchmark::State& state) {
  finish_into(state, {});
}

using quillmark::OutputFormat;
using quillmark::OutputTracks;
void BM_OursOpus(benchmark::State& state) {
  finish_into(state, {OutputTracks::Mono, false, OutputFormat::Opus});
}
void BM_OursFlac(benchmark::State& state) {
  finish_into(state, {OutputTracks::Mono, false, OutputFormat::Flac});
}
void BM_OursTracksWav(benchmark::State& state) {
  finish_into(state, {OutputTracks::Separate, false, OutputFormat::Wav});
}
void BM_OursTracksOpus(benchmark::State& state) {
  finish_into(state, {OutputTracks::Separate, false, OutputFormat::Opus});
}
void BM_OursEchoPlumbing(benchmark::State& state) {
  finish_into(state, {OutputTracks::Mono, true, OutputFormat::Wav});
}
void BM_OursTracksFlac(benchmark::State& state) {
  finish_into(state, {OutputTracks::Separate, false, OutputFormat::Flac});
}

// The finished WAV file the reference encoders compress, made once.
fs::path reference_wav() {
  const fs::path wav = g_dir / "reference.wav";
  if (fs::exists(wav)) return wav;
  const fs::path folder = g_dir / "reference";
  fs::create_directories(folder);
  fs::copy_file(g_dir / "masters" / "mic.f32", folder / "mic.f32");
  fs::copy_file(g_dir / "masters" / "system.f32", folder / "system.f32");
  if (!quillmark::mixdown(folder)) return {};
  fs::rename(folder / "meeting.wav", wav);
  return wav;
}

void reference_encoder(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError(("failed (is it installed?): " + command).c_str());
      return;
    }
  }
  report(state);
}

void BM_Opusenc(benchmark::State& state) {
  reference_encoder(state, "opusenc --quiet --speech --bitrate 24 '" + reference_wav().string() +
                               "' '" + (g_dir / "opusenc.opus").string() + "'");
}
void BM_FlacTool(benchmark::State& state) {
  reference_encoder(state, "flac --silent --force -5 -o '" + (g_dir / "flac.flac").string() +
                               "' '" + reference_wav().string() + "'");
}

// Reading both spool files once and writing a file the size of the WAV once,
// put on the disk with its folder entry.
void BM_ReadWriteFloor(benchmark::State& state) {
  std::vector<char> chunk(262144);
  const auto wav_size = static_cast<std::size_t>(44 + g_minutes * 60 * 16000 * 2);
  const fs::path out_path = g_dir / "floor.wav";
  for (auto _ : state) {
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::size_t written = 0;
    for (const char* name : {"mic.f32", "system.f32"}) {
      std::FILE* f = std::fopen((g_dir / "masters" / name).c_str(), "rb");
      for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), f)) > 0;) {
        // Half of what is read, as the mix writes 2 bytes for each 4 + 4 read.
        const std::size_t put = std::min(got / 2, wav_size - written);
        std::fwrite(chunk.data(), 1, put, out);
        written += put;
      }
      std::fclose(f);
    }
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    const int folder = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
    fs::remove(out_path);
  }
  report(state);
}

void BM_Sox(benchmark::State& state) {
  const fs::path masters = g_dir / "masters";
  const std::string command = "sox --norm -m -t f32 -r 16000 -c 1 '" +
                              (masters / "mic.f32").string() + "' -t f32 -r 16000 -c 1 '" +
                              (masters / "system.f32").string() + "' -b 16 '" +
                              (g_dir / "sox.wav").string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed (is it installed?)");
      return;
    }
  }
  report(state);
}

BENCHMARK(BM_Ours)->Name("ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteFloor)
    ->Name("read_write_floor")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->Name("sox")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursOpus)->Name("ours_opus")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opusenc)->Name("opusenc")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFlac)->Name("ours_flac")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacTool)->Name("flac")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursTracksWav)->Name("ours_tracks_wav")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursTracksOpus)
    ->Name("ours_tracks_opus")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursEchoPlumbing)
    ->Name("ours_echo_plumbing")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursTracksFlac)
    ->Name("ours_tracks_flac")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--minutes=", 10) == 0) {
      g_minutes = std::atof(argv[i] + 10);
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  set_up();
  quillmark::bench::RatioReporter reporter("audio_s_per_s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("two spool files of %.0f min each\n", g_minutes);
  reporter.print_ratio("mixdown time / read-write floor (goal <= 3)", "read_write_floor/real_time",
                       "ours/real_time");
  reporter.print_ratio("mixdown speed / sox -m --norm (goal >= 10)", "ours/real_time",
                       "sox/real_time");
  // The page waits for ours; the tools only compress a WAV file already made.
  reporter.print_ratio("finish into Opus speed / opusenc alone", "ours_opus/real_time",
                       "opusenc/real_time");
  reporter.print_ratio("finish into FLAC speed / flac alone", "ours_flac/real_time",
                       "flac/real_time");
  // The canceller's own time comes on top: its goal is a fiftieth of the
  // meeting's length.
  reporter.print_ratio("echo-removal finish time / plain finish (pass-through canceller)",
                       "ours/real_time", "ours_echo_plumbing/real_time");
  const double hours = g_minutes / 60.0;
  for (const auto& [name, bytes] : g_sizes) {
    std::printf("size %-36s %8.1f MB per hour\n", name.c_str(),
                static_cast<double>(bytes) / 1e6 / hours);
  }
  for (const auto& [name, file] : {std::pair{"opusenc", "opusenc.opus"}, {"flac", "flac.flac"}}) {
    std::error_code missing;
    const auto bytes = fs::file_size(g_dir / file, missing);
    if (!missing) {
      std::printf("size %-36s %8.1f MB per hour\n", name, static_cast<double>(bytes) / 1e6 / hours);
    }
  }
  std::error_code ignored;
  fs::remove_all(g_dir, ignored);
  benchmark::Shutdown();
  return 0;
}
