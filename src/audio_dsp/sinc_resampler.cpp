#include "audio_dsp/sinc_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "audio_dsp/reference_resampler.hpp"

namespace quillmark {
namespace {

// Phase tables above this many weights (4 MiB) are not worth their memory;
// such rates are far from any device's and fall back to the formula.
constexpr std::size_t kMaxTableWeights = std::size_t{1} << 20U;

// Four floats in one register on every target the compilers know.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The weight of the input sample at distance d from the output position.
double kernel_weight(const SincParameters& params, double d) {
  const double pi = std::numbers::pi;
  const double x = d * params.cutoff;
  const double s = std::fabs(x) < 1e-9 ? 1.0 : std::sin(pi * x) / (pi * x);
  const double w = 0.5 + 0.5 * std::cos(pi * d / static_cast<double>(params.half_width));
  return s * params.cutoff * w;
}

}  // namespace

SincResampler::SincResampler(std::uint32_t rate) : params_(sinc_parameters(rate)) {
  if (params_.pass_through || rate == 0) return;
  const std::uint32_t g = std::gcd(rate, kSpoolSampleRate);
  const std::uint32_t p = rate / g;
  phases_ = kSpoolSampleRate / g;
  step_whole_ = p / phases_;
  step_phase_ = p % phases_;

  taps_ = static_cast<std::size_t>(2 * params_.half_width);
  stride_ = (taps_ + 7) / 8 * 8;  // whole 8-float groups, zero-padded
  if (stride_ * phases_ > kMaxTableWeights) return;
  kernels_.assign(stride_ * phases_, 0.0F);
  for (std::uint32_t phase = 0; phase < phases_; ++phase) {
    const double frac = static_cast<double>(phase) / static_cast<double>(phases_);
    for (std::size_t t = 0; t < taps_; ++t) {
      // Tap t is input centre - half_width + 1 + t, at distance frac + half_width - 1 - t.
      const double d = frac + static_cast<double>(params_.half_width - 1) - static_cast<double>(t);
      kernels_[phase * stride_ + t] = static_cast<float>(kernel_weight(params_, d));
    }
  }
}

void SincResampler::append(std::span<const float> samples) {
  input_.insert(input_.end(), samples.begin(), samples.end());
}

float SincResampler::phase_sample(const float* taps_start, std::uint32_t phase) const {
  const float* k = kernels_.data() + static_cast<std::size_t>(phase) * stride_;
  Float4 a{};
  Float4 b{};
  std::size_t t = 0;
  for (; t + 8 <= taps_; t += 8) {
    a += load4(k + t) * load4(taps_start + t);
    b += load4(k + t + 4) * load4(taps_start + t + 4);
  }
  // The last partial group: its padded weights are zero, but the input past
  // the kernel may not exist, so it is read only as far as the kernel goes.
  if (t < taps_) {
    float tail[8] = {};
    std::memcpy(tail, taps_start + t, (taps_ - t) * sizeof(float));
    a += load4(k + t) * load4(tail);
    b += load4(k + t + 4) * load4(tail + 4);
  }
  const Float4 s = a + b;
  return static_cast<float>((static_cast<double>(s[0]) + static_cast<double>(s[1])) +
                            (static_cast<double>(s[2]) + static_cast<double>(s[3])));
}

void SincResampler::process(std::vector<float>& out, ResampleMode mode) {
  if (params_.pass_through) {
    out.insert(out.end(), input_.begin(), input_.end());
    start_index_ += input_.size();
    input_.clear();
    return;
  }
  if (!(params_.ratio > 0.0)) return;

  const std::uint64_t index = start_index_;
  const auto first = static_cast<std::int64_t>(index);
  const auto end = first + static_cast<std::int64_t>(input_.size());
  const std::int64_t hw = params_.half_width;
  const bool have_table = !kernels_.empty();
  std::int64_t centre = 0;
  for (;;) {
    // Stop decisions use the same double arithmetic as the formula, so both
    // paths produce exactly the same number of samples at the same moments.
    const double f = static_cast<double>(output_count_) * params_.ratio;
    centre = saturating_floor(f);
    if (mode == ResampleMode::Streaming ? centre + hw >= end : f >= static_cast<double>(end)) {
      break;
    }
    const std::int64_t lo = exact_centre_ - hw + 1;
    if (have_table && centre == exact_centre_ && lo >= first && exact_centre_ + hw < end) {
      out.push_back(phase_sample(input_.data() + (lo - first), exact_phase_));
    } else {
      out.push_back(static_cast<float>(sinc_formula_sample(params_, input_, index, f, centre)));
    }
    ++output_count_;
    exact_centre_ += static_cast<std::int64_t>(step_whole_);
    exact_phase_ += step_phase_;
    if (exact_phase_ >= phases_) {
      exact_phase_ -= phases_;
      ++exact_centre_;
    }
  }
  const std::int64_t keep_from = std::max<std::int64_t>(centre - hw, 0);
  if (keep_from > first) {
    const auto drop = std::min(static_cast<std::uint64_t>(keep_from) - index,
                               static_cast<std::uint64_t>(input_.size()));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_index_ += drop;
  }
}

}  // namespace quillmark
