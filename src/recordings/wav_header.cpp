/*
 * Writes and recognises the fixed header in front of recorded samples. wav_header fills in the
 * format fields and leaves both sizes to set_wav_sizes, which can also update an existing header
 * by itself. read_wav_header rebuilds the expected header from the channel count it finds and
 * compares. Numbers pass through the byte helpers, so the layout is little-endian on any host.
 */
#include "recordings/wav_header.hpp"

#include <algorithm>
#include <cstring>

namespace quillmark {
namespace {

// Where the two size fields sit in the header.
constexpr std::size_t kRiffSizeAt = 4;
constexpr std::size_t kDataSizeAt = 40;
constexpr auto kSampleBytes = static_cast<std::uint16_t>(kWavSampleBytes);

void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8U * static_cast<unsigned>(i)));
}

void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8U);
}

std::uint32_t get32(const std::uint8_t* at) {
  // Widened before shifting: a top byte of 0x80 or more would not fit a signed int once shifted by
  // 24.
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8U |
         static_cast<std::uint32_t>(at[2]) << 16U | static_cast<std::uint32_t>(at[3]) << 24U;
}

std::uint16_t get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8U);
}

}  // namespace

void set_wav_sizes(std::span<std::uint8_t, kWavHeaderSize> header, std::uint64_t frames,
                   unsigned channels) {
  // Longer recordings get the largest size that fits instead of wrapping: mono stops at 2147483629
  // frames, 4294967258 bytes. `channels` must not be 0, since max_wav_frames divides by it.
  const auto data = static_cast<std::uint32_t>(kSampleBytes * channels *
                                               std::min(frames, max_wav_frames(channels)));
  put32(header.data() + kRiffSizeAt, 36 + data);
  put32(header.data() + kDataSizeAt, data);
}

WavHeader wav_header(std::uint64_t frames, unsigned channels) {
  const auto block = static_cast<std::uint16_t>(kSampleBytes * channels);
  WavHeader h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);                                            // fmt chunk size
  put16(h.data() + 20, 1);                                             // integer PCM
  put16(h.data() + 22, static_cast<std::uint16_t>(channels));          // channels
  put32(h.data() + 24, kRecordingSampleRate);                          // sample rate
  put32(h.data() + 28, kRecordingSampleRate * block);                  // byte rate
  put16(h.data() + 32, block);                                         // block align
  put16(h.data() + 34, static_cast<std::uint16_t>(8 * kSampleBytes));  // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  set_wav_sizes(h, frames, channels);
  return h;
}

WavLayout read_wav_header(std::span<const std::uint8_t, kWavHeaderSize> header) {
  const unsigned channels = get16(header.data() + 22);
  // Checked before wav_header, which would divide by zero for 0 channels.
  if (channels != 1 && channels != 2) return {};
  const WavHeader ours = wav_header(0, channels);
  // Everything but the two sizes as this program writes it.
  if (std::memcmp(header.data(), ours.data(), kRiffSizeAt) != 0 ||
      std::memcmp(header.data() + 8, ours.data() + 8, kDataSizeAt - 8) != 0) {
    return {};
  }
  // The RIFF size is not checked, and a partial last frame is dropped: 10 stereo bytes give 2
  // frames.
  return {channels, get32(header.data() + kDataSizeAt) / (kSampleBytes * channels)};
}

}  // namespace quillmark
