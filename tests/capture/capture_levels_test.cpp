/*
 * Checks the peak meters shared between threads: merge_peak raises an atomic cell to the highest
 * value seen, and take_peak reads that value and sets the cell back to zero.
 */
#include "capture/capture_levels.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmark {
namespace {

TEST(CaptureLevels, MergeKeepsTheHighestPeakAndTakeResets) {
  std::atomic<std::uint32_t> cell{0};
  merge_peak(cell, 0.25F);
  merge_peak(cell, 0.75F);
  merge_peak(cell, 0.0F);  // silence leaves a larger earlier peak in place
  merge_peak(cell, 0.5F);
  EXPECT_EQ(take_peak(cell), 0.75F);
  EXPECT_EQ(take_peak(cell), 0.0F);  // nothing new since the last read
  merge_peak(cell, 1.0F);
  EXPECT_EQ(take_peak(cell), 1.0F);
}

TEST(CaptureLevels, ConcurrentMergesNeverLoseTheMaximum) {
  std::atomic<std::uint32_t> cell{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&cell, t] {
      // The four threads write interleaved values, i * 4 + t, so no two write the same one. The
      // largest is 10000 * 4 + 3 = 40003, from the thread with t = 3, which scales to exactly 1.
      for (int i = 0; i <= 10000; ++i) merge_peak(cell, static_cast<float>(i * 4 + t) / 40003.0F);
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(take_peak(cell), 40003.0F / 40003.0F);
}

TEST(CaptureLevels, CellsAreSelectedBySource) {
  CaptureLevels levels;
  merge_peak(levels.level_cell(CaptureSource::Microphone), 0.5F);
  merge_peak(levels.level_cell(CaptureSource::SystemAudio), 0.125F);
  EXPECT_EQ(take_peak(levels.mic_level), 0.5F);
  EXPECT_EQ(take_peak(levels.system_level), 0.125F);
}

}  // namespace
}  // namespace quillmark
