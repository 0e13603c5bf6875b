/*
 * Tests the histogram of sample magnitudes and the gain derived from it: samples go in through
 * add(), percentile_level() reads a level off the counts, and source_gain() turns that into a
 * factor.
 */
#include "audio_dsp/level_histogram.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillmark {
namespace {

// The bucket is the magnitude in thousandths, cut down: -0.0035 goes to 3. Anything too large,
// infinite or NaN is still counted, in the last bucket.
TEST(LevelHistogram, Buckets) {
  struct Case {
    float sample;
    std::size_t bucket;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case c :
       {Case{0.0F, 0}, Case{0.0035F, 3}, Case{-0.0035F, 3}, Case{0.5F, 500}, Case{-0.75F, 750},
        Case{0.9999995F, 999}, Case{1.5F, 999}, Case{nan, 999}, Case{-inf, 999}}) {
    LevelHistogram h;
    const float one[] = {c.sample};
    h.add(one);
    EXPECT_EQ(h.count(c.bucket), 1U) << c.sample;
    EXPECT_EQ(h.total(), 1U);
  }
}

TEST(LevelHistogram, GainFromThePercentileLevel) {
  struct Case {
    float magnitude;
    float gain;
  };
  // The level is the upper edge of the bucket: 0.1 falls in bucket 100, giving 0.101. Bucket 3
  // would give 0.35 / 0.004 = 87.5, held to 10; 0.98 would give about 0.36, raised to 0.5.
  for (const Case c : {Case{0.0F, 1.0F},            // silence
                       Case{0.0025F, 1.0F},         // bucket 2: practically silent
                       Case{0.0035F, 10.0F},        // bucket 3: as loud as the gain may make it
                       Case{0.1F, 0.35F / 0.101F},  // in range: lands on 0.35
                       Case{0.699F, 0.5F},          // bucket 699: the least gain
                       Case{0.98F, 0.5F}}) {
    LevelHistogram h;
    const std::vector<float> samples(5000, c.magnitude);
    h.add(samples);
    EXPECT_FLOAT_EQ(source_gain(h), c.gain) << c.magnitude;
  }
  EXPECT_EQ(source_gain(LevelHistogram{}), 1.0F);
}

TEST(LevelHistogram, PercentileOfAThousandSamplesIsThe999thSmallest) {
  std::vector<float> samples(998, 0.01F);
  samples.push_back(-0.2F);
  samples.push_back(0.9F);
  LevelHistogram h;
  // Split across calls: the counts carry over.
  h.add({samples.data(), 500});
  h.add({samples.data() + 500, 500});
  EXPECT_EQ(h.total(), 1000U);
  EXPECT_FLOAT_EQ(h.percentile_level(), 0.201F);
}

}  // namespace
}  // namespace quillmark
