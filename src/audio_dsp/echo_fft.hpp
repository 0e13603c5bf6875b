#pragma once

// The discrete Fourier transform of one power-of-two size, in single
// precision, for the echo delay estimator's correlations (iterative radix-2
// with the twiddles computed once per size).

#include <cstddef>
#include <vector>

namespace quillmark {

class EchoFft {
 public:
  // `size` a power of two, at least 2.
  explicit EchoFft(std::size_t size);

  std::size_t size() const { return size_; }

  // In place: X[k] = sum over n of x[n] e^(-2 pi i k n / size), real and
  // imaginary parts apart.
  void forward(std::vector<float>& re, std::vector<float>& im) const;

 private:
  std::size_t size_;
  std::vector<std::size_t> reversed_;  // bit-reversed index of each index
  std::vector<float> cos_;             // cos(2 pi k / size), k < size / 2
  std::vector<float> sin_;             // sin(2 pi k / size)
};

}  // namespace quillmark
