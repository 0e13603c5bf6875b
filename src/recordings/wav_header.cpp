#include "recordings/wav_header.hpp"

#include <algorithm>
#include <cstring>

namespace quillmark {
namespace {

std::array<std::uint8_t, 4> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8U),
          static_cast<std::uint8_t>(v >> 16U), static_cast<std::uint8_t>(v >> 24U)};
}

void put(std::uint8_t* at, const std::array<std::uint8_t, 4>& bytes) {
  std::copy(bytes.begin(), bytes.end(), at);
}

void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8U);
}

}  // namespace

WavSizeFields wav_size_fields(std::uint64_t samples) {
  const auto data = static_cast<std::uint32_t>(2 * std::min(samples, kMaxWavSamples));
  return {le32(36 + data), le32(data)};
}

std::array<std::uint8_t, kWavHeaderSize> wav_header(std::uint64_t samples) {
  std::array<std::uint8_t, kWavHeaderSize> h{};
  const WavSizeFields sizes = wav_size_fields(samples);
  std::memcpy(h.data(), "RIFF", 4);
  put(h.data() + 4, sizes.riff);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(h.data() + 16, le32(16));       // fmt chunk size
  put16(h.data() + 20, 1);            // integer PCM
  put16(h.data() + 22, 1);            // mono
  put(h.data() + 24, le32(16000));    // sample rate
  put(h.data() + 28, le32(32000));    // byte rate
  put16(h.data() + 32, 2);            // block align
  put16(h.data() + 34, 16);           // bits per sample
  std::memcpy(h.data() + 36, "data", 4);
  put(h.data() + 40, sizes.data);
  return h;
}

}  // namespace quillmark
