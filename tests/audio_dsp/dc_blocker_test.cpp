/*
 * Tests the filter that removes a constant offset, first sample by sample against its decay, then
 * on a long signal.
 */
#include "audio_dsp/dc_blocker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quillmark {
namespace {

// Blocks of one and five samples show that state carries over: 0.5 * 0.995 = 0.4975 opens the
// second block.
TEST(DcBlocker, ConstantDecaysByTheCoefficientAcrossBlocks) {
  DcBlocker filter;
  std::vector<float> first(1, 0.5F);
  std::vector<float> rest(5, 0.5F);
  filter.process(first);
  filter.process(rest);
  EXPECT_EQ(first[0], 0.5F);
  EXPECT_EQ(rest[0], 0.4975F);
  float expected = rest[0];
  for (std::size_t i = 1; i < rest.size(); ++i) {
    expected = 0.995F * expected;
    EXPECT_EQ(rest[i], expected) << i;
  }
}

TEST(DcBlocker, RemovesAnOffsetButPassesChange) {
  DcBlocker filter;
  std::vector<float> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3F + ((i / 8) % 2 == 0 ? 0.2F : -0.2F);
  filter.process(x);
  float tail_sum = 0.0F;
  // 1600 samples are 100 whole periods of 16, so the wave itself sums to zero and only a leftover
  // offset remains.
  for (std::size_t i = x.size() - 1600; i < x.size(); ++i) tail_sum += x[i];
  EXPECT_NEAR(tail_sum / 1600.0F, 0.0F, 0.01F);
  EXPECT_GT(std::fabs(x.back() - x[x.size() - 9]), 0.3F);  // the 0.4 steps survive
}

}  // namespace
}  // namespace quillmark
