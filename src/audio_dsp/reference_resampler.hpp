#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio_dsp/sinc_parameters.hpp"

namespace quillmark {

// The windowed-sinc conversion to 16 kHz computed tap by tap, straight from
// its formula: every weight from sin and cos, summed in double precision.
// Slow (tens of times real time) and kept as the yardstick the fast
// SincResampler is measured against.
class ReferenceResampler {
 public:
  explicit ReferenceResampler(std::uint32_t rate);

  void append(std::span<const float> samples);
  // Appends the outputs that `mode` allows to `out`, then trims the input.
  void process(std::vector<float>& out, ResampleMode mode);

  const SincParameters& parameters() const { return params_; }
  std::size_t buffered() const { return input_.size(); }

 private:
  SincParameters params_;
  std::vector<float> input_;
  std::uint64_t start_index_ = 0;
  std::uint64_t output_count_ = 0;
};

// One output sample by the formula: the kernel centred on input position `f`
// over the taps centre - half_width + 1 ... centre + half_width that lie in
// [index, index + input.size()). `input` starts at absolute index `index`.
double sinc_formula_sample(const SincParameters& params, std::span<const float> input,
                           std::uint64_t index, double f, std::int64_t centre);

}  // namespace quillmark
