#pragma once

// The echo's delay along a whole recording. The microphone and the system
// audio come from two devices whose clocks drift apart (tens of parts per
// million), and the capture puts silence into a track that falls behind, so
// the delay creeps and now and then jumps. The track is cut into windows of
// `spacing` samples, each measured once (a knot, standing at the window's
// centre); the delay between knots is a straight line through their values,
// each smoothed with its neighbours by a least-squares line, and a jump splits
// the track into parts that are smoothed apart. Knots without a measurement
// (no echo heard there) are bridged.
//
// A filter can follow a delay that moves by a sample over seconds; one that
// moves a sample in a few hundred milliseconds, as 100 ppm of drift does
// unaided, undoes its cancellation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillmark {

class EchoDelayTrack {
 public:
  // Neighbours on each side that smooth a knot.
  static constexpr std::size_t kSmoothing = 2;
  // Knots ahead where the line from a measured knot looks for the next one.
  static constexpr std::size_t kBridge = 2;
  // Knots past the one holding sample n that delay_at(n) reads.
  static constexpr std::size_t kKnotsAhead = kSmoothing + kBridge;

  explicit EchoDelayTrack(std::int64_t spacing);

  std::int64_t spacing() const { return spacing_; }
  std::size_t knots() const { return lags_.size(); }

  // Adds the next knot: the lag measured over its window, or none; `jump`
  // when it lies across a jump from the previous measured knot.
  // `at` is where in the track the measurement stands (the window's centre
  // unless told).
  void add(std::optional<double> lag, bool jump = false, std::optional<double> at = {});
  // A knot's measured lag, as added.
  std::optional<double> lag(std::size_t knot) const { return lags_.at(knot); }
  // The first knot with a measured lag, if any.
  std::optional<std::size_t> first_measured() const;

  // After add: the measured knots on either side of the jump just added, for
  // the caller to find the jump between them.
  struct Jump {
    std::size_t before = 0;
    std::size_t after = 0;
  };
  std::optional<Jump> unplaced_jump() const;
  // Where that jump lies (a sample index); until placed, it lies at the
  // start of the later knot's window.
  void place_jump(std::int64_t at);

  // The delay at sample n, in samples. Reads knots up to n's own plus
  // kKnotsAhead (or all there are, once the track is complete); 0 until any
  // knot is measured.
  double delay_at(std::int64_t n) const;

 private:
  struct Line {
    double at_knot = 0.0;     // the smoothed value at the knot
    double per_sample = 0.0;  // its slope
  };
  Line smoothed(std::size_t knot) const;
  double centre(std::size_t knot) const;
  double on_line(std::size_t knot, double n) const;

  std::int64_t spacing_;
  std::vector<std::optional<double>> lags_;
  std::vector<double> centres_;
  std::vector<std::size_t> measured_;  // the knots with a lag, in order
  std::vector<std::size_t> part_;      // per knot: the part between jumps it belongs to
  // part_starts_[p]: the sample where part p begins (part 0 at the start).
  std::vector<std::int64_t> part_starts_{0};
  bool jump_unplaced_ = false;
};

}  // namespace quillmark
