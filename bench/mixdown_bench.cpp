// Mixdown of two spool files into meeting.wav: ours against `sox -m` with
// normalising to a 16-bit WAV, and against the floor of reading both files
// twice (the mixdown's analysis pass and mix pass), all in wall time.
//
//   mixdown_bench [--minutes=N] [benchmark flags]
// --minutes: length of each spool file (default 2; 60 for the hour, 2 x 230 MB).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ratio_reporter.hpp"
#include "recordings/mixdown.hpp"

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

void BM_Ours(benchmark::State& state) {
  const fs::path folder = g_dir / "recording";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_hard_link(g_dir / "masters" / "mic.f32", folder / "mic.f32");
    fs::create_hard_link(g_dir / "masters" / "system.f32", folder / "system.f32");
    state.ResumeTiming();
    const auto bytes = quillmark::mixdown(folder);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  report(state);
}

void BM_ReadTwice(benchmark::State& state) {
  std::vector<char> chunk(262144);
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* name : {"mic.f32", "system.f32"}) {
        std::FILE* f = std::fopen((g_dir / "masters" / name).c_str(), "rb");
        while (std::fread(chunk.data(), 1, chunk.size(), f) > 0) benchmark::DoNotOptimize(chunk.data());
        std::fclose(f);
      }
    }
  }
  report(state);
}

// The read floor plus what any mixdown must also do: fill a fresh buffer the
// size of the answer. On machines where fresh memory is slow to fault in (some
// virtual machines), this, not the mixing, dominates an hour-long mixdown.
void BM_ReadTwiceAndAnswer(benchmark::State& state) {
  std::vector<char> chunk(262144);
  const auto answer_size = static_cast<std::size_t>(44 + g_minutes * 60 * 16000 * 2);
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* name : {"mic.f32", "system.f32"}) {
        std::FILE* f = std::fopen((g_dir / "masters" / name).c_str(), "rb");
        while (std::fread(chunk.data(), 1, chunk.size(), f) > 0) benchmark::DoNotOptimize(chunk.data());
        std::fclose(f);
      }
    }
    std::vector<std::uint8_t> answer;
    answer.reserve(answer_size);
    for (std::size_t done = 0; done < answer_size; done += 131072) {
      answer.resize(std::min(answer_size, done + 131072));
    }
    benchmark::DoNotOptimize(answer.data());
  }
  report(state);
}

void BM_Sox(benchmark::State& state) {
  const fs::path masters = g_dir / "masters";
  const std::string command = "sox --norm -m -t f32 -r 16000 -c 1 '" + (masters / "mic.f32").string() +
                              "' -t f32 -r 16000 -c 1 '" + (masters / "system.f32").string() +
                              "' -b 16 '" + (g_dir / "sox.wav").string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed (is it installed?)");
      return;
    }
  }
  report(state);
}

BENCHMARK(BM_Ours)->Name("ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTwice)->Name("read_floor")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTwiceAndAnswer)->Name("read_floor_and_answer")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->Name("sox")->UseRealTime()->Unit(benchmark::kMillisecond);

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
  reporter.print_ratio("mixdown time / read floor (goal <= 3)", "read_floor/real_time", "ours/real_time");
  reporter.print_ratio("mixdown speed / sox -m --norm (goal >= 10)", "ours/real_time", "sox/real_time");
  reporter.print_ratio("mixdown time / (read floor + fresh answer buffer)",
                       "read_floor_and_answer/real_time", "ours/real_time");
  std::error_code ignored;
  fs::remove_all(g_dir, ignored);
  benchmark::Shutdown();
  return 0;
}
