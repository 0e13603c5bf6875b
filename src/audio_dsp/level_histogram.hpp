#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillmark {

// How often each level occurs in one source, by thousandths of full scale:
// bucket k counts the samples whose magnitude * 1000 has the whole part k.
// Magnitudes of 0.999999 and above, and values that are not numbers, count in
// the top bucket.
class LevelHistogram {
 public:
  static constexpr std::size_t kBuckets = 1000;

  void add(std::span<const float> samples);

  std::uint64_t total() const { return total_; }
  std::uint64_t count(std::size_t bucket) const;

  // The 99.9th-percentile magnitude rounded up to its bucket's upper edge:
  // (k + 1) / 1000 for the first bucket k at which the running count reaches
  // whole(total * 0.999). Meaningful only when total() > 0.
  float percentile_level() const;

 private:
  std::array<std::uint64_t, kBuckets> counts_{};
  // Counted here first: four 32-bit tables, folded into counts_ now and then.
  std::array<std::array<std::uint32_t, kBuckets>, 4> lanes_{};
  std::uint64_t unfolded_ = 0;
  std::uint64_t total_ = 0;
};

// The gain that brings a source's 99.9th-percentile level to about 0.35,
// between 0.5 and 10; exactly 1 for an empty or practically silent source.
float source_gain(const LevelHistogram& histogram);

}  // namespace quillmark
