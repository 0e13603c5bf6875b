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
// (2 * n bytes). `scratch` is reused between calls. `wide_vectors` false
// keeps to the instructions every x86-64 has, as on a CPU without AVX2 (for
// tests of that version); the result is the same either way.
void mix_chunk(std::span<const MixInput> inputs, std::size_t n, std::vector<float>& scratch,
               std::uint8_t* out, bool wide_vectors = true);

}  // namespace quillmark
