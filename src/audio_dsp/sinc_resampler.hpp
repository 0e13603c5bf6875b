#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio_dsp/sinc_parameters.hpp"

namespace quillmark {

// Converts one mono stream from its device rate to 16 kHz with a Hann-windowed
// sinc kernel. Output sample k lies at input position k * ratio; in streaming
// mode it is produced once the kernel's rightmost input sample has arrived.
//
// The rate's ratio to 16 kHz reduces to p/q, so every output position falls
// on one of q phases (48 kHz: one, 44.1 kHz: 160). The kernel of each phase is
// computed once, and an output is then one dot product of float vectors. The
// few outputs whose kernel runs off the input (the very start, the end in
// final mode) and rates whose phase table would be too large take the plain
// formula of ReferenceResampler instead. The result stays within a few 1e-7
// of that formula.
class SincResampler {
 public:
  // `wide_vectors` false keeps to the instructions every x86-64 has, as on a
  // CPU without AVX2 (for tests of that version).
  explicit SincResampler(std::uint32_t rate, bool wide_vectors = true);

  // The input buffer: the caller appends received samples before process.
  void append(std::span<const float> samples);
  // Appends the outputs that `mode` allows to `out`, then trims the input to
  // what later outputs still need.
  void process(std::vector<float>& out, ResampleMode mode);

  const SincParameters& parameters() const { return params_; }
  bool pass_through() const { return params_.pass_through; }
  std::size_t buffered() const { return input_.size(); }

 private:
  friend struct PhaseRun;

  SincParameters params_;
  std::vector<float> input_;
  std::uint64_t start_index_ = 0;
  std::uint64_t output_count_ = 0;

  // Output position k * p / q, kept exactly as centre + phase / q.
  std::uint64_t step_whole_ = 0;  // p / q
  std::uint32_t step_phase_ = 0;  // p % q
  std::uint32_t phases_ = 1;      // q
  std::int64_t exact_centre_ = 0;
  std::uint32_t exact_phase_ = 0;

  // kernels_[phase * stride_ + t]: the weight of input centre - half_width + 1 + t.
  std::vector<float> kernels_;
  std::size_t taps_ = 0;
  std::size_t stride_ = 0;
  bool wide_vectors_ = false;  // the CPU has 256-bit float vectors (AVX2)
};

}  // namespace quillmark
