// Resampling to 16 kHz, 48,000 and 44,100 Hz in: our SincResampler against
// libsoxr (its HQ recipe) and speexdsp (quality 5) on the same audio, in
// seconds of audio per CPU second. Also prints how far SincResampler strays
// from the formula it implements (ReferenceResampler).
//
//   resampler_bench [--seconds=N] [--deviation-seconds=N] [benchmark flags]
// --seconds: audio streamed per run (default 20; 3600 for the hour).
// --deviation-seconds: audio compared against the slow formula (default 20).
#include <benchmark/benchmark.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio_dsp/reference_resampler.hpp"
#include "audio_dsp/sinc_resampler.hpp"
#include "ratio_reporter.hpp"

namespace {

// The loops stream this many seconds and report multiplies by it, so main sets it before any
// benchmark runs and nothing changes it later.
double g_seconds = 20.0;
double g_deviation_seconds = 20.0;

// 20 s of speech-band tones, swells and noise, cycled for longer runs.
const std::vector<float>& test_audio(std::uint32_t rate) {
  static std::vector<float> audio[2];
  // Slot 0 belongs to 48000 and slot 1 to whatever else is asked for, so callers keep to 48000 and
  // 44100; a third rate would share samples with 44100.
  std::vector<float>& x = audio[rate == 48000 ? 0 : 1];
  // Filled once per rate and then kept, with the rate as the noise seed, so each resampler is fed
  // identical samples.
  if (x.empty()) {
    std::mt19937 rng(rate);
    std::normal_distribution<float> noise(0.0F, 0.03F);
    x.resize(static_cast<std::size_t>(rate) * 20);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      const double v =
          0.3 * std::sin(2 * std::numbers::pi * 180.0 * t) * (0.6 + 0.4 * std::sin(3.1 * t)) +
          0.2 * std::sin(2 * std::numbers::pi * 1230.0 * t + std::sin(5.0 * t)) +
          0.15 * std::sin(2 * std::numbers::pi * 6100.0 * t);
      x[i] = static_cast<float>(v) + noise(rng);
    }
  }
  return x;
}

// Calls feed(block) with 10 ms blocks until `seconds` of audio went through.
template <class Feed>
void stream(std::uint32_t rate, double seconds, Feed&& feed) {
  const auto& audio = test_audio(rate);
  const std::size_t block = rate / 100;
  auto remaining = static_cast<std::size_t>(seconds * rate);
  std::size_t at = 0;
  while (remaining > 0) {
    // The three limits are a 10 ms block, what is left to stream, and the end of the stored audio.
    // At 44100 Hz, 0.125 s is 5512 samples: twelve blocks of 441, then one of 220. Since the
    // position wraps before it can equal the audio's size, n is at least 1 and the loop ends.
    const std::size_t n = std::min({block, remaining, audio.size() - at});
    feed(audio.data() + at, n);
    remaining -= n;
    at = (at + n) % audio.size();
  }
}

void report(benchmark::State& state, std::size_t outputs) {
  // kIsRate divides by the measured time, which is CPU time here because no benchmark asks for
  // real time: 10 iterations of 20 s in 0.5 CPU seconds give 400. The counter's name must match
  // the one main hands to RatioReporter.
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
      g_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["outputs"] = static_cast<double>(outputs);
}

// Works for any type built from a rate that has append and process. A fresh resampler is made in
// each iteration, so its construction is timed too and no filter state carries over.
template <class Resampler>
void BM_Ours(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::size_t produced = 0;
  for (auto _ : state) {
    Resampler resampler(rate);
    std::vector<float> out;
    produced = 0;
    stream(rate, g_seconds, [&](const float* in, std::size_t n) {
      resampler.append({in, n});
      // Emptied before each call so that size() counts this block's output alone; the vector keeps
      // its capacity, which spares later blocks an allocation.
      out.clear();
      resampler.process(out, quillmark::ResampleMode::Streaming);
      produced += out.size();
    });
    out.clear();
    resampler.process(out, quillmark::ResampleMode::Final);
    produced += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  report(state, produced);
}

void BM_Soxr(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::size_t produced = 0;
  std::vector<float> out(rate);  // room for far more than one block's output
  for (auto _ : state) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t soxr = soxr_create(rate, 16000, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) {
      state.SkipWithError(error);
      return;
    }
    produced = 0;
    stream(rate, g_seconds, [&](const float* in, std::size_t n) {
      std::size_t done_in = 0;
      std::size_t done_out = 0;
      soxr_process(soxr, in, n, &done_in, out.data(), out.size(), &done_out);
      produced += done_out;
    });
    std::size_t done_out = 0;
    // Null input tells soxr that the stream has ended. It then hands out what it still holds, one
    // buffer at a time, until a call yields nothing.
    do {
      soxr_process(soxr, nullptr, 0, nullptr, out.data(), out.size(), &done_out);
      produced += done_out;
    } while (done_out > 0);
    soxr_delete(soxr);
  }
  report(state, produced);
}

void BM_Speex(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::size_t produced = 0;
  std::vector<float> out(rate);
  for (auto _ : state) {
    int error = 0;
    SpeexResamplerState* speex = speex_resampler_init(1, rate, 16000, 5, &error);
    produced = 0;
    stream(rate, g_seconds, [&](const float* in, std::size_t n) {
      // Both lengths work in two directions: they go in as the samples offered and the room
      // available, and come back as the samples read and written. They are therefore set afresh
      // for each block.
      auto in_len = static_cast<spx_uint32_t>(n);
      auto out_len = static_cast<spx_uint32_t>(out.size());
      speex_resampler_process_float(speex, 0, in, &in_len, out.data(), &out_len);
      produced += out_len;
    });
    speex_resampler_destroy(speex);
  }
  report(state, produced);
}

// The version for CPUs without AVX2.
struct PortableResampler : quillmark::SincResampler {
  // Passing false holds the base to that path even on a CPU that has AVX2, and the rate-only
  // constructor lets BM_Ours build it like the others.
  explicit PortableResampler(std::uint32_t rate) : SincResampler(rate, false) {}
};

// Name and Arg join into "ours/48000" and "ours/44100", the keys main looks up, so a renamed
// benchmark needs its print_ratio lines changed as well.
BENCHMARK(BM_Ours<quillmark::SincResampler>)
    ->Name("ours")
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours<PortableResampler>)
    ->Name("ours_without_avx2")
    ->Arg(48000)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Soxr)->Name("soxr_hq")->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speex)->Name("speexdsp_q5")->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The formula path is tens of times real time: measured on short runs only.
void register_reference() {
  if (g_seconds <= 60.0) {
    // Registered at run time because the choice depends on --seconds. Iterations(1) adds
    // "/iterations:1" to the name, which main's lookup includes; above 60 s those ratios print as
    // missing.
    benchmark::RegisterBenchmark("formula", BM_Ours<quillmark::ReferenceResampler>)
        ->Arg(48000)
        ->Arg(44100)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

// Feeds both resamplers the same blocks and compares their output after each one, returning the
// largest absolute difference between paired samples.
double max_deviation(std::uint32_t rate, double seconds) {
  quillmark::SincResampler fast(rate);
  quillmark::ReferenceResampler reference(rate);
  std::vector<float> a;
  std::vector<float> b;
  double worst = 0.0;
  auto compare = [&](quillmark::ResampleMode mode) {
    a.clear();
    b.clear();
    fast.process(a, mode);
    reference.process(b, mode);
    // Infinity survives every later max, so a single call with differing sample counts decides the
    // result.
    if (a.size() != b.size()) worst = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    }
  };
  stream(rate, seconds, [&](const float* in, std::size_t n) {
    fast.append({in, n});
    reference.append({in, n});
    compare(quillmark::ResampleMode::Streaming);
  });
  compare(quillmark::ResampleMode::Final);
  return worst;
}

bool take_flag(int& argc, char** argv, const char* name, double& value) {
  const std::size_t len = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    // The '=' test runs only after all len characters matched, so it reads at most the terminating
    // NUL.
    if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') {
      value = std::atof(argv[i] + len + 1);
      // Closes the gap so that the benchmark library never sees the flag: with "--seconds=60
      // --benchmark_filter=ours", the filter moves to slot 1 and argc drops from 3 to 2. Only the
      // first match is taken.
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Our flags come first, because register_reference decides by g_seconds and has to add its
  // benchmark before the run starts.
  take_flag(argc, argv, "--seconds", g_seconds);
  take_flag(argc, argv, "--deviation-seconds", g_deviation_seconds);
  register_reference();
  benchmark::Initialize(&argc, argv);
  quillmark::bench::RatioReporter reporter("audio_s_per_cpu_s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("audio per run: %.0f s\n", g_seconds);
  // Rates are divided, so above 1 means ours is faster: 600 against 500 prints 1.200. A benchmark
  // left out by a filter makes its lines print as missing.
  reporter.print_ratio("48000 Hz: ours / soxr HQ (goal >= 1)", "ours/48000", "soxr_hq/48000");
  reporter.print_ratio("44100 Hz: ours / soxr HQ (goal >= 1)", "ours/44100", "soxr_hq/44100");
  reporter.print_ratio("48000 Hz: ours without AVX2 / soxr HQ", "ours_without_avx2/48000",
                       "soxr_hq/48000");
  reporter.print_ratio("44100 Hz: ours without AVX2 / soxr HQ", "ours_without_avx2/44100",
                       "soxr_hq/44100");
  reporter.print_ratio("48000 Hz: ours / speexdsp q5", "ours/48000", "speexdsp_q5/48000");
  reporter.print_ratio("44100 Hz: ours / speexdsp q5", "ours/44100", "speexdsp_q5/44100");
  reporter.print_ratio("48000 Hz: ours / formula", "ours/48000", "formula/48000/iterations:1");
  reporter.print_ratio("44100 Hz: ours / formula", "ours/44100", "formula/44100/iterations:1");
  // Runs outside the benchmarks, so it is neither timed nor filtered, and its own flag bounds the
  // cost of the slow formula.
  for (const std::uint32_t rate : {48000U, 44100U}) {
    std::printf("max |ours - formula| at %u Hz over %.0f s: %.3g\n", rate, g_deviation_seconds,
                max_deviation(rate, g_deviation_seconds));
  }
  benchmark::Shutdown();
  return 0;
}
