#pragma once

#include <array>
#include <cstdint>

namespace quillmark {

// meeting.wav: RIFF WAVE, integer PCM, mono, 16,000 Hz, 16-bit, with the
// plain 44-byte header that the recording store also relies on to tell a
// recording's length from the file's size.
inline constexpr std::size_t kWavHeaderSize = 44;

// The most samples whose sizes still fit the header's 32-bit fields: the RIFF
// size, 36 + 2 * samples, must not pass 2^32 - 1.
inline constexpr std::uint64_t kMaxWavSamples = (0xFFFFFFFFULL - 36) / 2;

struct WavSizeFields {
  std::array<std::uint8_t, 4> riff;  // at offset 4: 36 + data size
  std::array<std::uint8_t, 4> data;  // at offset 40: 2 * samples
};

// The size fields for `samples` samples (at most kMaxWavSamples).
WavSizeFields wav_size_fields(std::uint64_t samples);

// The whole header for `samples` samples.
std::array<std::uint8_t, kWavHeaderSize> wav_header(std::uint64_t samples);

}  // namespace quillmark
