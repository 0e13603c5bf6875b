/*
 * Builds the 44-byte WAV header in memory and fills in its two length fields. wav_header writes
 * the constant fields and leaves the lengths to set_wav_sizes, so a fresh header and a rewritten
 * one get their sizes by the same arithmetic. The fields are stored least significant byte first
 * by shifting, whatever the host's byte order.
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

}  // namespace

void set_wav_sizes(std::span<std::uint8_t, kWavHeaderSize> header, std::uint64_t samples) {
  // The count is capped before it is multiplied, so neither field can wrap. At the cap of
  // 2147483629 samples, data is 4294967258 and the RIFF size 4294967294, still within 32 bits.
  const auto data = static_cast<std::uint32_t>(kSampleBytes * std::min(samples, kMaxWavSamples));
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples. For 1000
  // samples, data is 2000 and this field 2036.
  put32(header.data() + kRiffSizeAt, 36 + data);
  put32(header.data() + kDataSizeAt, data);
}

WavHeader wav_header(std::uint64_t samples) {
  WavHeader h{};
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 16);                                            // fmt chunk size
  put16(h.data() + 20, 1);                                             // integer PCM
  put16(h.data() + 22, 1);                                             // mono
  put32(h.data() + 24, kRecordingSampleRate);                          // sample rate
  put32(h.data() + 28, kRecordingSampleRate * kSampleBytes);           // byte rate
  put16(h.data() + 32, kSampleBytes);                                  // block align
  put16(h.data() + 34, static_cast<std::uint16_t>(8 * kSampleBytes));  // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  set_wav_sizes(h, samples);
  return h;
}

}  // namespace quillmark
