// The WAV answer's byte-array encoding against memcpy of the same bytes (the
// ceiling) and a naive per-element encoder (what the encoder replaces).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "commands/byte_array_json.hpp"
#include "ratio_reporter.hpp"

namespace {

// The size is even, so the loop that fills two bytes per sample reaches the last byte.
constexpr std::size_t kBytes = 32 * 1024 * 1024;  // about 17 minutes of meeting.wav

// Generated once, on the first call, and shared by every benchmark. The fixed seed gives each of
// them the same input.
const std::vector<std::uint8_t>& wav_like_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kBytes);
    std::mt19937 random(7);
    std::normal_distribution<double> speech(0.0, 3000.0);  // 16-bit samples of moderate level
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
      // Values beyond the 16-bit range are clamped first, because converting an out-of-range
      // double to an integer is undefined.
      const auto sample = static_cast<std::int16_t>(std::clamp(speech(random), -32767.0, 32767.0));
      // Low byte first, as WAV stores samples: -2 is 0xFFFE and becomes 254, 255.
      b[i] = static_cast<std::uint8_t>(sample & 0xFF);
      b[i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    }
    return b;
  }();
  return bytes;
}

// Appends one number at a time with no reserve, so the string regrows as it goes. The bytes 1 and
// 20 give "[1,20]", and an empty input gives "[]".
std::string naive_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& bytes = wav_like_bytes();
  // The constructor zero-fills the vector, which touches its pages before the clock starts and
  // makes this the warm case.
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    // Together these two calls make the copied bytes count as used, so the compiler cannot drop
    // the memcpy.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  // This flag multiplies by the iteration count itself, so the value given is the bytes of one
  // iteration.
  state.counters["out_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(bytes.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Into a buffer that is already mapped: the encoder's own speed, comparable
// with the warm memcpy.
void BM_EncoderWarm(benchmark::State& state) {
  const auto& bytes = wav_like_bytes();
  const std::size_t size = quillmark::encoded_byte_array_size(bytes);
  // Filling the string maps its pages before timing. The three extra bytes are not counted in the
  // rate below.
  std::string out(size + 3, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmark::write_byte_array(bytes, out.data()));
    benchmark::ClobberMemory();
  }
  state.counters["out_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate);
}

// A fresh copy of the bytes per iteration: the peer of a fresh answer, paying
// for first-touch page faults the same way.
void BM_MemcpyFresh(benchmark::State& state) {
  const auto& bytes = wav_like_bytes();
  for (auto _ : state) {
    // Building from the range copies straight into new memory; sizing the vector first would add a
    // zero-fill to the measured work.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["out_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(bytes.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The whole answer as the commands build it, allocation included.
void BM_Encoder(benchmark::State& state) {
  const auto& bytes = wav_like_bytes();
  std::size_t out_size = 0;
  for (auto _ : state) {
    std::string text = quillmark::encode_byte_array(bytes);
    // Kept outside the loop because the text is destroyed at the end of each iteration.
    out_size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["out_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(out_size), benchmark::Counter::kIsIterationInvariantRate);
  // The same time seen from the input side. The text is longer than the bytes it encodes, so this
  // rate is lower than the output rate.
  state.counters["in_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(bytes.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_NaiveEncoder(benchmark::State& state) {
  const auto& bytes = wav_like_bytes();
  std::size_t out_size = 0;
  for (auto _ : state) {
    std::string text = naive_encode(bytes);
    out_size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["out_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(out_size), benchmark::Counter::kIsIterationInvariantRate);
}

// Registered without arguments or fixed iterations, these keep their bare function names, which
// main uses to look them up.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncoderWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveEncoder)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmark::bench::RatioReporter reporter("out_bytes_per_s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each ratio pairs like with like, warm with warm and fresh with fresh. Text written at 5 GB/s
  // against a memcpy of 20 GB/s gives 0.25, just meeting the goal.
  reporter.print_ratio("encoder output rate / memcpy rate, warm (goal >= 0.25)", "BM_EncoderWarm",
                       "BM_Memcpy");
  reporter.print_ratio("encoder output rate / memcpy rate, fresh buffers", "BM_Encoder",
                       "BM_MemcpyFresh");
  reporter.print_ratio("encoder output rate / naive encoder output rate", "BM_Encoder",
                       "BM_NaiveEncoder");
  benchmark::Shutdown();
  return 0;
}
