#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillmark {

// One source's part of a chunk: its samples and the gain it gets.
struct MixInput {
  std::span<const float> samples;
  float gain = 1.0F;
};

// Mixes `n` samples: for each i the sum, in source order and in single
// precision, of gain * sample i of each source (0 past a source's end), then
// soft-limited and quantised. Writes n little-endian 16-bit samples to `out`
// (2 * n bytes). `scratch` is reused between calls.
void mix_chunk(std::span<const MixInput> inputs, std::size_t n, std::vector<float>& scratch,
               std::uint8_t* out);

}  // namespace quillmark
