#pragma once

// Spool files of a long recording, made fast: one minute of generated sound
// (speech-like bursts on the microphone, tones and noise on the system
// track) written again and again. An hour is 2 x 230 MB in about a second.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

namespace quillmark::testing {

inline std::vector<float> one_minute_of(bool voice, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0F, 0.01F);
  std::vector<float> minute(60 * 16000);
  for (std::size_t i = 0; i < minute.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double v = voice ? 0.25 * std::sin(2 * std::numbers::pi * 170.0 * t) *
                                 std::max(0.0, std::sin(2 * std::numbers::pi * 0.8 * t))
                           : 0.08 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                 0.05 * std::sin(2 * std::numbers::pi * 660.0 * t);
    minute[i] = static_cast<float>(v) + noise(random);
  }
  return minute;
}

// Writes mic.f32 and system.f32 of `minutes` minutes into `folder` (little-
// endian hosts: the samples are written as they are in memory).
inline void write_long_recording(const std::filesystem::path& folder, unsigned minutes) {
  std::filesystem::create_directories(folder);
  for (const bool voice : {true, false}) {
    const auto minute = one_minute_of(voice, voice ? 1U : 2U);
    std::ofstream out(folder / (voice ? "mic.f32" : "system.f32"), std::ios::binary);
    for (unsigned m = 0; m < minutes; ++m) {
      out.write(reinterpret_cast<const char*>(minute.data()),
                static_cast<std::streamsize>(minute.size() * sizeof(float)));
    }
  }
}

}  // namespace quillmark::testing
