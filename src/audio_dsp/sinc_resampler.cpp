#include "audio_dsp/sinc_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "audio_dsp/cpu_features.hpp"
#include "audio_dsp/reference_resampler.hpp"

namespace quillmark {
namespace {

// Phase tables above this many weights (4 MiB) are not worth their memory;
// such rates are far from any device's and fall back to the formula.
constexpr std::size_t kMaxTableWeights = std::size_t{1} << 20U;

// Float vectors as the compilers' own extension: one register on targets that
// have them, split into halves on those that do not.
using Float8 = float __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

// v += the products of the vectors at w and x (unaligned loads).
template <class V>
[[gnu::always_inline]] inline void multiply_add(V& v, const float* w, const float* x) {
  V a;
  V b;
  std::memcpy(&a, w, sizeof a);
  std::memcpy(&b, x, sizeof b);
  v += a * b;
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

// A run of consecutive outputs whose kernels lie wholly inside the input:
// each is one dot product with its phase's precomputed kernel.
struct PhaseRun {
  const float* kernels;
  std::size_t stride;
  std::size_t taps;
  const float* input;  // absolute index `first`
  std::int64_t first;
  std::int64_t end;
  std::int64_t half_width;
  double ratio;
  std::uint32_t phases;
  std::uint32_t step_phase;
  std::int64_t step_whole;
  // Position of the next output, advanced as outputs are produced.
  std::uint64_t k;
  std::int64_t centre;
  std::uint32_t phase;

  [[gnu::always_inline]] static float dot(const float* w, const float* x, std::size_t taps) {
    Float8 a{};
    Float8 b{};
    std::size_t t = 0;
    for (; t + 16 <= taps; t += 16) {
      multiply_add(a, w + t, x + t);
      multiply_add(b, w + t + 8, x + t + 8);
    }
    if (t + 8 <= taps) {
      multiply_add(a, w + t, x + t);
      t += 8;
    }
    a += b;
    Float4 c = Float4{a[0], a[1], a[2], a[3]} + Float4{a[4], a[5], a[6], a[7]};
    if (t + 4 <= taps) {
      multiply_add(c, w + t, x + t);
      t += 4;
    }
    double sum = (static_cast<double>(c[0]) + static_cast<double>(c[1])) +
                 (static_cast<double>(c[2]) + static_cast<double>(c[3]));
    for (; t < taps; ++t) sum += static_cast<double>(w[t] * x[t]);
    return static_cast<float>(sum);
  }

  // Produces outputs into out[0..capacity) while the next one is interior;
  // returns how many. The caller decides about the one it stopped at.
  [[gnu::always_inline]] std::size_t produce(float* out, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity) {
      const double f = static_cast<double>(k) * ratio;
      // The formula's own centre must agree: floor(f) == centre.
      if (!(f >= static_cast<double>(centre) && f < static_cast<double>(centre + 1))) break;
      const std::int64_t lo = centre - half_width + 1;
      if (lo < first || centre + half_width >= end) break;
      out[n++] =
          dot(kernels + static_cast<std::size_t>(phase) * stride, input + (lo - first), taps);
      ++k;
      centre += step_whole;
      phase += step_phase;
      if (phase >= phases) {
        phase -= phases;
        ++centre;
      }
    }
    return n;
  }
};

namespace {

std::size_t produce_generic(PhaseRun& run, float* out, std::size_t capacity) {
  return run.produce(out, capacity);
}

// The same loop with 256-bit vectors.
QUILLMARK_TARGET_AVX2 std::size_t produce_avx2(PhaseRun& run, float* out, std::size_t capacity) {
  return run.produce(out, capacity);
}

}  // namespace

SincResampler::SincResampler(std::uint32_t rate, bool wide_vectors)
    : params_(sinc_parameters(rate)) {
  if (params_.pass_through || rate == 0) return;
  const std::uint32_t g = std::gcd(rate, kSpoolSampleRate);
  const std::uint32_t p = rate / g;
  phases_ = kSpoolSampleRate / g;
  step_whole_ = p / phases_;
  step_phase_ = p % phases_;

  taps_ = static_cast<std::size_t>(2 * params_.half_width);
  stride_ = (taps_ + 7) / 8 * 8;  // each phase's kernel starts 32-byte aligned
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
  wide_vectors_ = wide_vectors && cpu_has_avx2();
}

void SincResampler::append(std::span<const float> samples) {
  input_.insert(input_.end(), samples.begin(), samples.end());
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
  PhaseRun run{kernels_.data(),
               stride_,
               taps_,
               input_.data(),
               first,
               end,
               hw,
               params_.ratio,
               phases_,
               step_phase_,
               static_cast<std::int64_t>(step_whole_),
               output_count_,
               exact_centre_,
               exact_phase_};
  std::int64_t centre = 0;
  for (;;) {
    if (!kernels_.empty()) {
      // Room for every output whose position lies before the end.
      const double left = static_cast<double>(end) / params_.ratio - static_cast<double>(run.k);
      const std::size_t room = left > 0 ? static_cast<std::size_t>(left) + 2 : 0;
      const std::size_t old = out.size();
      out.resize(old + room);
      const std::size_t made = wide_vectors_ ? produce_avx2(run, out.data() + old, room)
                                             : produce_generic(run, out.data() + old, room);
      out.resize(old + made);
    }
    // The output the run stopped at, decided as the formula decides: same
    // double arithmetic, so both paths make the same samples at the same time.
    const double f = static_cast<double>(run.k) * params_.ratio;
    centre = saturating_floor(f);
    if (mode == ResampleMode::Streaming ? centre + hw >= end : f >= static_cast<double>(end)) {
      break;
    }
    out.push_back(static_cast<float>(sinc_formula_sample(params_, input_, index, f, centre)));
    ++run.k;
    run.centre += run.step_whole;
    run.phase += run.step_phase;
    if (run.phase >= run.phases) {
      run.phase -= run.phases;
      ++run.centre;
    }
  }
  output_count_ = run.k;
  exact_centre_ = run.centre;
  exact_phase_ = run.phase;

  const std::int64_t keep_from = std::max<std::int64_t>(centre - hw, 0);
  if (keep_from > first) {
    const auto drop = std::min(static_cast<std::uint64_t>(keep_from) - index,
                               static_cast<std::uint64_t>(input_.size()));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_index_ += drop;
  }
}

}  // namespace quillmark
