#pragma once

// Measuring decoded audio against what went in: WAV files as tools write
// them, levels, tones, and a steady test signal to compare them on.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillmark::testing {

// The samples of a 16-bit PCM WAV file, whatever chunks its writer put
// before the data.
inline std::vector<std::int16_t> wav_file_samples(const std::filesystem::path& path,
                                                  unsigned* channels = nullptr) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return {};
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && channels != nullptr) {
      *channels = static_cast<unsigned char>(bytes[at + 10]);
    }
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // Tools that stream to a file may leave the size open.
      const std::size_t length = std::min<std::size_t>(size, bytes.size() - at - 8);
      std::vector<std::int16_t> samples(length / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size & 1U);
  }
  return {};
}

// Runs `command` (a shell line); whether it exited 0.
inline bool run_tool(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A steady test signal per channel: two tones under a slow swell, with no
// onset to blur a comparison of levels.
inline std::vector<std::int16_t> steady_signal(std::size_t frames, unsigned channels) {
  std::vector<std::int16_t> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    for (unsigned c = 0; c < channels; ++c) {
      const double low = c == 0 ? 300.0 : 1250.0;
      const double high = c == 0 ? 2100.0 : 3300.0;
      const double swell = 0.75 + 0.25 * std::sin(2 * M_PI * 0.5 * t + c);
      const double v =
          swell * (0.2 * std::sin(2 * M_PI * low * t) + 0.08 * std::sin(2 * M_PI * high * t));
      out[i * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767.0));
    }
  }
  return out;
}

// One channel of interleaved frames.
inline std::vector<double> channel(const std::vector<std::int16_t>& frames, unsigned channels,
                                   unsigned which) {
  std::vector<double> out(frames.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = frames[i * channels + which];
  return out;
}

inline double rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += x[i] * x[i];
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(to - from, 1)));
}

inline double decibels(double a, double b) {
  return 20.0 * std::log10((a + 1e-9) / (b + 1e-9));
}

// Goertzel power of one frequency, per sample.
inline double tone_power(const std::vector<double>& x, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 16000.0);
  double s1 = 0, s2 = 0;
  for (const double v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(x.size() * x.size());
}

}  // namespace quillmark::testing
