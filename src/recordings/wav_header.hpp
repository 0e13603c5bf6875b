#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "recordings/recording_layout.hpp"

namespace quillmark {

// The WAV file: RIFF WAVE, integer PCM, mono, 16-bit, at the recording rate,
// with the plain header that the recording store also relies on to tell a
// recording's length from the file's size.

// The most samples whose sizes still fit the header's 32-bit fields: the RIFF
// size, 36 + 2 * samples, must not pass 2^32 - 1.
inline constexpr std::uint64_t kMaxWavSamples = (0xFFFFFFFFULL - 36) / 2;

using WavHeader = std::array<std::uint8_t, kWavHeaderSize>;

// The whole header for `samples` samples (at most kMaxWavSamples).
WavHeader wav_header(std::uint64_t samples);

// Rewrites the two size fields of `header` for `samples` samples.
void set_wav_sizes(std::span<std::uint8_t, kWavHeaderSize> header, std::uint64_t samples);

}  // namespace quillmark
