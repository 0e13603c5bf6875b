#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "recordings/recording_layout.hpp"

namespace quillmark {

// The WAV file: RIFF WAVE, integer PCM, 16-bit, at the recording rate, with
// the plain header that the recording store also relies on to tell a
// recording's length from the mono file's size. Mono, or two channels for
// the separate tracks (the microphone left, the system audio right).

// The most frames whose sizes still fit the header's 32-bit fields: the RIFF
// size, 36 + 2 * channels * frames, must not pass 2^32 - 1.
constexpr std::uint64_t max_wav_frames(unsigned channels) {
  return (0xFFFFFFFFULL - 36) / (kWavSampleBytes * channels);
}
inline constexpr std::uint64_t kMaxWavSamples = max_wav_frames(1);

using WavHeader = std::array<std::uint8_t, kWavHeaderSize>;

// The whole header for `frames` frames of `channels` channels (1 or 2; at
// most max_wav_frames(channels) frames).
WavHeader wav_header(std::uint64_t frames, unsigned channels = 1);

// Rewrites the two size fields of `header` for `frames` frames.
void set_wav_sizes(std::span<std::uint8_t, kWavHeaderSize> header, std::uint64_t frames,
                   unsigned channels = 1);

// What a header of ours says, when `header` is one: its channels and the
// frames its data size holds. Anything else (another format, another rate,
// a header of another program's layout) gives channels 0.
struct WavLayout {
  unsigned channels = 0;
  std::uint64_t frames = 0;
};
WavLayout read_wav_header(std::span<const std::uint8_t, kWavHeaderSize> header);

}  // namespace quillmark
