#pragma once

// An echo canceller for finished tracks, around any adaptive filter: it
// measures where in the system audio track the microphone's echo comes from
// (up to half a second later, drifting, now and then jumping; or a little
// earlier, when the microphone track started late), feeds the filter the
// reference moved onto the echo's time so that a short filter holds the whole
// room, and trains the filter on what lies ahead before it cleans the first
// frame that has an echo, so that cancellation starts converged.
//
// It holds back about 45 s of both tracks to look ahead; its output is a
// function of the two tracks alone, whatever lengths they are fed in.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio_dsp/echo_canceller.hpp"
#include "audio_dsp/echo_delay_estimator.hpp"
#include "audio_dsp/echo_delay_track.hpp"
#include "audio_dsp/echo_filter.hpp"

namespace quillmark {

class AlignedEchoCanceller final : public EchoCanceller {
 public:
  // Echo delays searched: 30 ms early to 530 ms late, at 16 kHz.
  static constexpr EchoLagRange kLags{-480, 8480};
  // Each knot of the delay track measures this long a window (4 s).
  static constexpr std::int64_t kKnotSpacing = 64000;
  // A measurement counts when its peak stands this far above the background.
  static constexpr double kMinConfidence = 8.0;
  // Two measurements show the same room when their pictures of the path
  // correlate this well.
  static constexpr double kSameRoom = 0.5;
  // The filter's span starts this long before the measured delay (20 ms):
  // room for an arrival earlier than the strongest one.
  static constexpr std::int64_t kLead = 320;
  // Audio the filter trains on before it cleans (10 s).
  static constexpr std::int64_t kTraining = 160000;

  explicit AlignedEchoCanceller(std::unique_ptr<EchoFilter> filter);

  void process(std::span<const float> mic, std::span<const float> reference,
               std::vector<float>& cleaned) override;
  void finish(std::vector<float>& cleaned) override;

  // The delay track so far (for tests and benchmarks).
  const EchoDelayTrack& delays() const { return track_; }

 private:
  void advance(std::vector<float>& cleaned);
  bool measure_next_knot();
  void place_jump(const EchoDelayTrack::Jump& jump);
  bool frame_ready(std::int64_t at) const;
  void train(std::int64_t from);
  void clean_frame(std::vector<float>& cleaned);
  void align_reference(std::int64_t from, std::span<float> aligned) const;
  void copy_mic(std::int64_t from, std::span<float> out) const;
  void trim();

  std::unique_ptr<EchoFilter> filter_;
  std::int64_t frame_;
  EchoDelayTrack track_{kKnotSpacing};
  EchoPathMeter meter_{kLags, static_cast<std::size_t>(kKnotSpacing)};
  // The last few measured knots of the current part: their pictures of the
  // path and their lags on the track, the latest last.
  struct Measured {
    EchoPath path;
    std::size_t knot = 0;
    double lag = 0.0;
  };
  std::vector<Measured> recent_;

  // Both tracks from sample `first_` to `received_`.
  std::vector<float> mic_;
  std::vector<float> ref_;
  std::int64_t first_ = 0;
  std::int64_t received_ = 0;
  bool complete_ = false;

  std::int64_t next_ = 0;  // the next microphone sample to clean
  bool trained_ = false;

  std::vector<float> mic_frame_;
  std::vector<float> ref_frame_;
  std::vector<float> out_frame_;
};

}  // namespace quillmark
