/*
 * Resamples by evaluating the kernel afresh for each output. append collects input, and process
 * emits outputs while the mode allows, then drops input that later outputs cannot reach.
 * start_index_ is the absolute position of input_[0] and must move with every removal.
 */
#include "audio_dsp/reference_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmark {

ReferenceResampler::ReferenceResampler(std::uint32_t rate) : params_(sinc_parameters(rate)) {}

void ReferenceResampler::append(std::span<const float> samples) {
  input_.insert(input_.end(), samples.begin(), samples.end());
}

double sinc_formula_sample(const SincParameters& params, std::span<const float> input,
                           std::uint64_t index, double f, std::int64_t centre) {
  const double pi = std::numbers::pi;
  const auto first = static_cast<std::int64_t>(index);
  const auto end = first + static_cast<std::int64_t>(input.size());
  // Clamps the taps to the input at hand; those outside it count as silence.
  const std::int64_t lo = std::max(centre - params.half_width + 1, first);
  const std::int64_t hi = std::min(centre + params.half_width, end - 1);
  const auto half_width = static_cast<double>(params.half_width);
  double sum = 0.0;
  for (std::int64_t i = lo; i <= hi; ++i) {
    const double d = f - static_cast<double>(i);
    const double x = d * params.cutoff;
    // At x = 0 the quotient would be 0 / 0; its limit is 1.
    const double s = std::fabs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
    // The window is 1 at the centre and falls to 0 at half_width.
    const double w = 0.5 + 0.5 * std::cos(pi * d / half_width);
    const double sample = static_cast<double>(input[static_cast<std::size_t>(i - first)]);
    sum += s * (sample * params.cutoff) * w;
  }
  return sum;
}

void ReferenceResampler::process(std::vector<float>& out, ResampleMode mode) {
  if (params_.pass_through) {
    out.insert(out.end(), input_.begin(), input_.end());
    start_index_ += input_.size();
    input_.clear();
    return;
  }
  // A ratio of 0 would keep f at 0, and the final mode's loop would never end once there was
  // input.
  if (!(params_.ratio > 0.0)) return;
  const std::uint64_t index = start_index_;
  const auto end = static_cast<std::int64_t>(index + input_.size());
  std::int64_t centre = 0;
  for (;;) {
    // Multiplied from the count, not accumulated, so rounding errors do not add up across blocks.
    // At 48 kHz the ratio is 3, and output 5 lies at input 15.
    const double f = static_cast<double>(output_count_) * params_.ratio;
    centre = saturating_floor(f);
    // Streaming waits until the last tap, centre + half_width, has arrived; otherwise outputs
    // continue up to the end of the input.
    if (mode == ResampleMode::Streaming ? centre + params_.half_width >= end
                                        : f >= static_cast<double>(end)) {
      break;
    }
    out.push_back(static_cast<float>(sinc_formula_sample(params_, input_, index, f, centre)));
    ++output_count_;
  }
  // Here centre belongs to the first output not yet made, so its taps must survive the trim.
  const std::int64_t keep_from = std::max<std::int64_t>(centre - params_.half_width, 0);
  if (keep_from > static_cast<std::int64_t>(index)) {
    const auto drop = std::min(static_cast<std::uint64_t>(keep_from) - index,
                               static_cast<std::uint64_t>(input_.size()));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_index_ += drop;
  }
}

}  // namespace quillmark
