#include "audio_dsp/mix_chunk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio_dsp/quantiser.hpp"
#include "audio_dsp/soft_limiter.hpp"

namespace quillmark {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(SoftLimiter, KneeAndCeiling) {
  struct Case {
    float in;
    float out;
  };
  const float bent_one = 0.8F + 0.2F * std::tanh(1.0F);  // about 0.952
  for (const Case c : {Case{0.0F, 0.0F}, Case{0.5F, 0.5F}, Case{0.8F, 0.8F}, Case{-0.8F, -0.8F},
                       Case{1.0F, bent_one}, Case{-1.0F, -bent_one}, Case{1e30F, 1.0F},
                       Case{-kInf, -1.0F}}) {
    EXPECT_EQ(soft_limit(c.in), c.out) << c.in;
  }
  EXPECT_NEAR(soft_limit(std::nextafter(0.8F, 1.0F)), 0.8F, 1e-6F);  // continuous at the knee
  EXPECT_TRUE(std::isnan(soft_limit(kNaN)));
}

TEST(Quantiser, LimitsAndTruncation) {
  struct Case {
    float in;
    std::int16_t out;
  };
  for (const Case c : {Case{1.0F, 32767}, Case{-1.0F, -32767}, Case{2.0F, 32767},
                       Case{-2.0F, -32767}, Case{0.5F, 16383}, Case{-0.5F, -16383},
                       Case{0.0F, 0}, Case{kNaN, 0}, Case{kInf, 32767}, Case{-kInf, -32767}}) {
    EXPECT_EQ(quantise(c.in), c.out) << c.in;
  }
}

std::vector<std::int16_t> pcm_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

TEST(MixChunk, ShorterSourceContributesOnlyWhereItHasSamples) {
  const std::vector<float> mic(100, 0.1F);
  const std::vector<float> system(3000, -0.2F);
  const MixInput inputs[] = {{mic, 2.0F}, {system, 1.0F}};
  std::vector<float> scratch;
  std::vector<std::uint8_t> bytes(2 * 3000);
  mix_chunk(inputs, 3000, scratch, bytes.data());
  const auto pcm = pcm_of(bytes);
  EXPECT_EQ(pcm[0], quantise(2.0F * 0.1F + -0.2F));
  EXPECT_EQ(pcm[99], pcm[0]);
  EXPECT_EQ(pcm[100], -6553);  // -0.2 * 32767, truncated
  EXPECT_EQ(pcm[2999], -6553);
}

TEST(MixChunk, HotSumIsLimitedBeforeQuantising) {
  const std::vector<float> a = {0.75F, -0.75F, 0.25F, kNaN};
  const std::vector<float> b = {0.25F, -0.25F, 0.25F, 0.1F};
  const MixInput inputs[] = {{a, 1.0F}, {b, 1.0F}};
  std::vector<float> scratch;
  std::uint8_t bytes[8];
  mix_chunk(inputs, 4, scratch, bytes);
  const auto pcm = pcm_of({bytes, bytes + 8});
  const auto bent = static_cast<std::int16_t>((0.8F + 0.2F * std::tanh(1.0F)) * 32767.0F);
  EXPECT_EQ(pcm[0], bent);
  EXPECT_EQ(pcm[1], -bent);
  EXPECT_EQ(pcm[2], 16383);
  EXPECT_EQ(pcm[3], 0);
}

}  // namespace
}  // namespace quillmark
