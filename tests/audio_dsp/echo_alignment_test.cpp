// The pieces of the aligned echo canceller that the simulated room does not
// pin down alone: reading between samples, measuring a path, the delay track
// and the alignment the filter is fed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio_dsp/echo_aligned_canceller.hpp"
#include "audio_dsp/echo_delay_estimator.hpp"
#include "audio_dsp/echo_delay_track.hpp"
#include "audio_dsp/echo_fractional_delay.hpp"

namespace quillmark {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> gauss(0.0F, 0.1F);
  std::vector<float> x(n);
  for (float& v : x) v = gauss(rng);
  return x;
}

TEST(EchoFractionalDelay, ReadsWholeSamplesExactlyAndASlowToneBetweenThem) {
  std::vector<float> tone(400);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
  }
  EXPECT_EQ(EchoFractionalDelay::at(tone, 100, 250.0), tone[150]);
  EXPECT_EQ(EchoFractionalDelay::at(tone, 100, 99.0), 0.0F);   // before the span
  EXPECT_EQ(EchoFractionalDelay::at(tone, 100, 500.0), 0.0F);  // after it
  for (const double p : {200.25, 210.5, 299.999, 233.1234}) {
    EXPECT_NEAR(EchoFractionalDelay::at(tone, 100, p), std::sin(0.3 * (p - 100.0)), 2e-3) << p;
  }
}

// A microphone window hearing the reference `lag` samples late, laid out as
// the meter takes it.
struct Window {
  std::vector<float> mic;
  std::vector<float> ref;
};
Window heard_late(const std::vector<float>& source, std::int64_t start, double lag,
                  EchoLagRange range, std::size_t n) {
  Window w;
  w.mic.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    w.mic[i] =
        0.5F * EchoFractionalDelay::at(
                   source, 0, static_cast<double>(start + static_cast<std::int64_t>(i)) - lag);
  }
  w.ref.assign(source.begin() + (start - range.max),
               source.begin() + (start + static_cast<std::int64_t>(n) - range.min));
  return w;
}

TEST(EchoPathMeter, FindsTheLagAndHowFarItMoved) {
  constexpr EchoLagRange kRange = AlignedEchoCanceller::kLags;
  constexpr std::size_t kWindow = 32000;
  const std::vector<float> source = noise(120000, 3);
  EchoPathMeter meter(kRange, kWindow);
  for (const std::int64_t lag :
       {std::int64_t{-400}, std::int64_t{0}, std::int64_t{4000}, std::int64_t{8400}}) {
    const Window w = heard_late(source, 20000, static_cast<double>(lag), kRange, kWindow);
    const auto path = meter.measure(w.mic, w.ref);
    ASSERT_TRUE(path) << lag;
    EXPECT_EQ(path->peak, lag);
    EXPECT_GT(path->confidence, 20.0) << lag;
  }
  // A path 2.3 samples further on, found from the two pictures alone.
  const Window a = heard_late(source, 20000, 1000.0, kRange, kWindow);
  const Window b = heard_late(source, 60000, 1002.3, kRange, kWindow);
  const auto pa = meter.measure(a.mic, a.ref);
  const auto pb = meter.measure(b.mic, b.ref);
  ASSERT_TRUE(pa && pb);
  const EchoPathShift moved = EchoPathMeter::shift(*pa, *pb, 0, 40);
  EXPECT_NEAR(moved.samples, 2.3, 0.25);
  EXPECT_GT(moved.match, 0.8);

  // Unrelated signals, and silence.
  const std::vector<float> other = noise(kWindow, 9);
  const auto unrelated = meter.measure(other, a.ref);
  ASSERT_TRUE(unrelated);
  EXPECT_LT(unrelated->confidence, AlignedEchoCanceller::kMinConfidence);
  const std::vector<float> silence(kWindow, 0.0F);
  EXPECT_FALSE(meter.measure(silence, a.ref));
}

TEST(EchoDelayTrack, DrawsALineThroughItsKnotsBridgesGapsAndSplitsAtAJump) {
  constexpr std::int64_t kSpacing = 1000;
  EchoDelayTrack track(kSpacing);
  EXPECT_EQ(track.delay_at(500), 0.0);  // nothing measured yet
  // 0.01 samples of drift per sample, knot 3 unmeasured, a jump of 50 at 6.
  for (int k = 0; k < 6; ++k) {
    track.add(k == 3 ? std::nullopt : std::optional<double>(100.0 + 10.0 * k));
  }
  track.add(200.0, true);
  ASSERT_TRUE(track.unplaced_jump());
  EXPECT_EQ(track.unplaced_jump()->before, 5U);
  EXPECT_EQ(track.unplaced_jump()->after, 6U);
  track.place_jump(6200);
  EXPECT_FALSE(track.unplaced_jump());
  for (int k = 7; k < 12; ++k) track.add(200.0 + 10.0 * (k - 6));

  EXPECT_NEAR(track.delay_at(1500), 110.0, 1e-9);
  EXPECT_NEAR(track.delay_at(3500), 130.0, 1e-9);  // the unmeasured knot, bridged
  EXPECT_NEAR(track.delay_at(6100), 156.0, 1e-9);  // before the jump: the earlier line
  EXPECT_NEAR(track.delay_at(6300), 198.0, 1e-9);  // after it: the later one
  EXPECT_NEAR(track.delay_at(8000), 215.0, 1e-9);
}

// A filter that models the echo path only near the lead (32 taps, NLMS):
// it cancels the echo only if the canceller keeps the path there, still,
// however the delay drifts. The measured delay may be off by a sample or
// two, as any filter can absorb; not by the drift.
class ShortFilter final : public EchoFilter {
 public:
  static constexpr std::size_t kTaps = 32;
  std::size_t frame_size() const override { return 256; }
  std::size_t length() const override { return 1024; }
  void process(std::span<const float> mic, std::span<const float> reference,
               std::span<float> cleaned) override {
    const auto newest = static_cast<std::size_t>(AlignedEchoCanceller::kLead) - kTaps / 2;
    for (std::size_t i = 0; i < mic.size(); ++i) {
      history_.push_back(reference[i]);
      if (history_.size() < newest + kTaps) {
        cleaned[i] = mic[i];
        continue;
      }
      const float* x = history_.data() + history_.size() - newest - kTaps;
      float estimate = 0.0F;
      float power = 1e-6F;
      for (std::size_t t = 0; t < kTaps; ++t) {
        estimate += weights_[t] * x[t];
        power += x[t] * x[t];
      }
      const float error = mic[i] - estimate;
      for (std::size_t t = 0; t < kTaps; ++t) weights_[t] += 0.3F * error * x[t] / power;
      cleaned[i] = error;
    }
    ++frames;
  }
  std::size_t frames = 0;

 private:
  std::vector<float> history_;
  std::array<float, kTaps> weights_{};
};

// Noise falling off above 1 kHz as speech does, with next to nothing left
// near the top of the band (where no fractional delay of 32 taps is exact).
std::vector<float> speech_like_noise(std::size_t n, unsigned seed) {
  std::vector<float> x = noise(n, seed);
  for (int pass = 0; pass < 3; ++pass) {
    float y = 0.0F;
    for (float& v : x) v = y = 0.75F * y + 0.25F * v;
  }
  return x;
}

TEST(AlignedEchoCanceller, FeedsTheFilterTheReferenceOnTheEchosTimeEvenAsItDrifts) {
  // 30 s heard 100 ms late, drifting by 100 ppm.
  constexpr std::size_t kSamples = 480000;
  const std::vector<float> reference = speech_like_noise(kSamples + 20000, 5);
  std::vector<float> mic(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    const double lag = 1600.0 + 1e-4 * static_cast<double>(i);
    mic[i] = 0.5F * EchoFractionalDelay::at(reference, 0, static_cast<double>(i) - lag);
  }
  auto filter = std::make_unique<ShortFilter>();
  const ShortFilter& seen = *filter;
  AlignedEchoCanceller canceller(std::move(filter));
  std::vector<float> cleaned;
  canceller.process(mic, {reference.data(), kSamples}, cleaned);
  canceller.finish(cleaned);
  ASSERT_EQ(cleaned.size(), kSamples);
  double in = 0.0;
  double out = 0.0;
  for (std::size_t i = 32000; i < kSamples; ++i) {
    in += static_cast<double>(mic[i]) * static_cast<double>(mic[i]);
    out += static_cast<double>(cleaned[i]) * static_cast<double>(cleaned[i]);
  }
  EXPECT_GT(10.0 * std::log10(in / out), 30.0);
  // Trained on 10 s ahead before the first frame, then one pass over all.
  EXPECT_GT(seen.frames, kSamples / 256 + 600);
}

}  // namespace
}  // namespace quillmark
