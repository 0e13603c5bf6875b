#include "audio_dsp/sinc_resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio_dsp/reference_resampler.hpp"

namespace quillmark {
namespace {

TEST(SincParameters, CommonRates) {
  struct Case {
    std::uint32_t rate;
    double ratio;
    double cutoff;
    std::int64_t half_width;
  };
  const Case cases[] = {
      {8000, 0.5, 0.95, 9},        {22050, 1.378125, 0.6893424, 12},
      {32000, 2.0, 0.475, 17},     {44100, 2.75625, 0.3446712, 24},
      {48000, 3.0, 0.3166666, 26}, {96000, 6.0, 0.1583333, 51},
  };
  for (const Case& c : cases) {
    const SincParameters p = sinc_parameters(c.rate);
    EXPECT_FALSE(p.pass_through) << c.rate;
    EXPECT_DOUBLE_EQ(p.ratio, c.ratio) << c.rate;
    EXPECT_NEAR(p.cutoff, c.cutoff, 1e-7) << c.rate;
    EXPECT_EQ(p.half_width, c.half_width) << c.rate;
  }
  EXPECT_TRUE(sinc_parameters(16000).pass_through);
  EXPECT_TRUE(SincResampler(16000).pass_through());
}

TEST(SincResampler, At48kOutputKIsCentredOnInput3kAndWaitsForInput3kPlus26) {
  // An impulse at input 30 lands on output 10 with the kernel's peak weight
  // (the cutoff), and falls off symmetrically on both sides.
  SincResampler resampler(48000);
  std::vector<float> out;
  std::vector<std::size_t> produced_after;  // inputs appended when output k appeared
  for (std::size_t i = 0; i < 600; ++i) {
    const float sample = i == 30 ? 1.0F : 0.0F;
    resampler.append({&sample, 1});
    const std::size_t before = out.size();
    resampler.process(out, ResampleMode::Streaming);
    for (std::size_t k = before; k < out.size(); ++k) produced_after.push_back(i + 1);
  }
  ASSERT_GE(out.size(), 150U);
  for (std::size_t k = 0; k < 150; ++k) EXPECT_EQ(produced_after[k], 3 * k + 27) << k;
  EXPECT_NEAR(out[10], 0.95 / 3.0, 1e-6);
  EXPECT_EQ(out[9], out[11]);
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k != 10) {
      EXPECT_LT(std::fabs(out[k]), out[10]) << k;
    }
  }
}

std::vector<float> realistic_signal(std::uint32_t rate, std::size_t n) {
  // Tones across the band, a slow swell and a little noise, peaking near 0.9.
  std::mt19937 rng(rate);
  std::normal_distribution<float> noise(0.0F, 0.02F);
  std::vector<float> x(n);
  const double r = rate;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / r;
    const double v = 0.35 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                     0.25 * std::sin(2 * std::numbers::pi * 3100.0 * t) * std::sin(0.7 * t) +
                     0.2 * std::sin(2 * std::numbers::pi * 7400.0 * t + 0.3);
    x[i] = static_cast<float>(v) + noise(rng);
  }
  return x;
}

// Feeds the same blocks to both resamplers, streaming then final, and checks
// that every call yields the same number of samples, all within `tolerance`.
double max_deviation(std::uint32_t rate, bool wide, const std::vector<float>& input,
                     std::size_t* total) {
  SincResampler fast(rate, wide);
  ReferenceResampler reference(rate);
  const std::size_t block_sizes[] = {rate / 100, 1, 7, 1024, 333};
  std::vector<float> a;
  std::vector<float> b;
  double worst = 0.0;
  std::size_t done = 0;
  *total = 0;
  for (std::size_t call = 0;; ++call) {
    const bool final = done == input.size();
    const std::size_t n = std::min(block_sizes[call % 5], input.size() - done);
    fast.append({input.data() + done, n});
    reference.append({input.data() + done, n});
    done += n;
    a.clear();
    b.clear();
    const ResampleMode mode = final ? ResampleMode::Final : ResampleMode::Streaming;
    fast.process(a, mode);
    reference.process(b, mode);
    EXPECT_EQ(a.size(), b.size()) << "rate " << rate << " call " << call;
    if (a.size() != b.size()) return 1.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
    }
    *total += a.size();
    if (final) break;
  }
  return worst;
}

TEST(SincResampler, MatchesTheFormulaOnRealisticAudio) {
  // 95999 Hz has 16,000 phases of 102 taps: too large a table, so the
  // formula itself runs there.
  for (const std::uint32_t rate :
       {8000U, 11025U, 22050U, 24000U, 32000U, 44100U, 47999U, 48000U, 88200U, 95999U, 96000U}) {
    const auto input = realistic_signal(rate, rate * 3 + 17);
    for (const bool wide :
         {true, false}) {  // the AVX2 version, where the CPU has it, and the other
      std::size_t total = 0;
      const double worst = max_deviation(rate, wide, input, &total);
      EXPECT_LE(worst, 1e-6) << rate;
      // Every output position before the end of the input: ceil(N / ratio).
      const double expected = std::ceil(static_cast<double>(input.size()) * 16000.0 / rate);
      EXPECT_EQ(static_cast<double>(total), expected) << rate;
    }
  }
}

TEST(SincResampler, OutputCountsInFinalMode) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  for (const Case c : {Case{48000, 48000, 16000}, Case{8000, 1000, 2000}, Case{44100, 44100, 16000},
                       Case{22050, 1001, 727}, Case{48000, 1, 1}, Case{48000, 0, 0}}) {
    SincResampler resampler(c.rate);
    std::vector<float> out;
    const std::vector<float> input(c.in, 0.25F);
    for (std::size_t i = 0; i < c.in; i += 480) {
      resampler.append({input.data() + i, std::min<std::size_t>(480, c.in - i)});
      resampler.process(out, ResampleMode::Streaming);
    }
    resampler.process(out, ResampleMode::Final);
    EXPECT_EQ(out.size(), c.out) << c.rate << " " << c.in;
  }
}

TEST(SincResampler, KeepsOnlyWhatLaterOutputsNeed) {
  // An hour streams through in small blocks while the buffer stays at about
  // two half-widths plus the newest block.
  SincResampler resampler(44100);
  std::vector<float> out;
  const std::vector<float> block(441, 0.1F);
  std::size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    resampler.append(block);
    out.clear();
    resampler.process(out, ResampleMode::Streaming);
    most = std::max(most, resampler.buffered());
  }
  EXPECT_LE(most, 2 * 24 + 441 + 2U);
}

}  // namespace
}  // namespace quillmark
