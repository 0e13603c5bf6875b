/*
 * The constructor tabulates the index permutation and the twiddles; forward reorders the input
 * with the first, then merges ever longer transforms in place with the second. It leaves the
 * tables unchanged, and both vectors must hold at least size() values.
 */
#include "audio_dsp/echo_fft.hpp"

#include <cmath>
#include <numbers>
#include <utility>

namespace quillmark {

EchoFft::EchoFft(std::size_t size) : size_(size), reversed_(size), cos_(size / 2), sin_(size / 2) {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < size_) ++bits;
  for (std::size_t i = 0; i < size_; ++i) {
    std::size_t r = 0;
    // For size 8, bits is 3 and index 1 (001) maps to 4 (100).
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1U) << (bits - 1 - b);
    reversed_[i] = r;
  }
  for (std::size_t k = 0; k < size_ / 2; ++k) {
    const double angle =
        2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size_);
    cos_[k] = static_cast<float>(std::cos(angle));
    sin_[k] = static_cast<float>(std::sin(angle));
  }
}

void EchoFft::forward(std::vector<float>& re, std::vector<float>& im) const {
  for (std::size_t i = 0; i < size_; ++i) {
    const std::size_t j = reversed_[i];
    // Each pair is swapped once; a second swap from the other index would undo it.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (std::size_t half = 1; half < size_; half <<= 1U) {
    // One full-size table serves every pass: at size 8 and half 2, k = 1 reads entry 2, a quarter
    // turn.
    const std::size_t stride = size_ / (2 * half);
    for (std::size_t start = 0; start < size_; start += 2 * half) {
      for (std::size_t k = 0; k < half; ++k) {
        const float wr = cos_[k * stride];
        const float wi = -sin_[k * stride];
        const std::size_t a = start + k;
        const std::size_t b = a + half;
        const float tr = re[b] * wr - im[b] * wi;
        const float ti = re[b] * wi + im[b] * wr;
        // The b outputs come first because they need the old value at a.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

}  // namespace quillmark
