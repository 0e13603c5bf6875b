#include "audio_dsp/echo_aligned_canceller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio_dsp/echo_fractional_delay.hpp"

namespace quillmark {
namespace {

// A window shorter than this (the end of a track) is not measured.
constexpr std::int64_t kShortestWindow = 16000;
// A jump is placed at the edge between stretches of this length (0.25 s),
// each asked which of the two delays explains it better.
constexpr std::int64_t kJumpStretch = 4000;
// Lags on either side of each delay that the stretches try.
constexpr std::int64_t kJumpSlack = 8;
// How far the path may move between neighbouring knots without a jump:
// 4 s at 500 ppm, and some.
constexpr std::int64_t kDriftReach = 40;
// Measured knots kept to measure each new one against, and how far from
// the lag the latest gives the others look.
constexpr std::size_t kRecent = 4;
constexpr std::int64_t kRecheckReach = 8;
// Samples that may pile up before the front of the buffers is dropped (16 s).
constexpr std::int64_t kTrimSlack = 256000;
// Within a frame the delay is drawn straight between its ends unless they
// differ by more than this (a jump): then it is taken sample by sample.
constexpr double kStraightFrame = 1.0;

std::int64_t knot_of(std::int64_t n) {
  return n / AlignedEchoCanceller::kKnotSpacing;
}

void copy_range(const std::vector<float>& buffer, std::int64_t first, std::int64_t from,
                std::span<float> out) {
  const auto size = static_cast<std::int64_t>(buffer.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t k = from + static_cast<std::int64_t>(i) - first;
    out[i] = k >= 0 && k < size ? buffer[static_cast<std::size_t>(k)] : 0.0F;
  }
}

void append_finite(std::vector<float>& buffer, std::span<const float> samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const float v = i < samples.size() ? samples[i] : 0.0F;
    buffer.push_back(std::isfinite(v) ? v : 0.0F);
  }
}

}  // namespace

AlignedEchoCanceller::AlignedEchoCanceller(std::unique_ptr<EchoFilter> filter)
    : filter_(std::move(filter)),
      frame_(static_cast<std::int64_t>(filter_->frame_size())),
      mic_frame_(filter_->frame_size()),
      ref_frame_(filter_->frame_size()),
      out_frame_(filter_->frame_size()) {}

void AlignedEchoCanceller::process(std::span<const float> mic, std::span<const float> reference,
                                   std::vector<float>& cleaned) {
  if (complete_) return;
  // A reference shorter than the microphone's stretch is silence there.
  append_finite(mic_, mic, mic.size());
  append_finite(ref_, reference, mic.size());
  received_ += static_cast<std::int64_t>(mic.size());
  advance(cleaned);
}

void AlignedEchoCanceller::finish(std::vector<float>& cleaned) {
  if (complete_) return;
  complete_ = true;
  advance(cleaned);
}

void AlignedEchoCanceller::advance(std::vector<float>& cleaned) {
  for (;;) {
    if (measure_next_knot()) continue;
    if (!frame_ready(next_)) break;
    clean_frame(cleaned);
  }
  trim();
}

bool AlignedEchoCanceller::measure_next_knot() {
  const auto knot = static_cast<std::int64_t>(track_.knots());
  const std::int64_t from = knot * kKnotSpacing;
  std::int64_t to = from + kKnotSpacing;
  if (complete_) {
    if (from >= received_) return false;
    to = std::min(to, received_);
  } else if (received_ < to - kLags.min) {
    return false;
  }
  std::optional<EchoPath> path;
  if (to - from >= kShortestWindow) {
    std::vector<float> mic(static_cast<std::size_t>(to - from));
    std::vector<float> ref(static_cast<std::size_t>(to - from + kLags.max - kLags.min));
    copy_range(mic_, first_, from, mic);
    copy_range(ref_, first_, from - kLags.max, ref);
    path = meter_.measure(mic, ref);
    if (path && path->confidence < kMinConfidence) path.reset();
  }
  if (!path) {
    track_.add(std::nullopt);
    return true;
  }
  // The lag carries on from the last measurement by how far the path moved,
  // which a comparison of the two tells to a fraction of a sample; a path
  // found only far away is a jump.
  double lag = static_cast<double>(path->peak);
  bool jump = false;
  if (!recent_.empty()) {
    const Measured& last = recent_.back();
    const auto gap = static_cast<std::int64_t>(track_.knots() - last.knot);
    const EchoPathShift same = EchoPathMeter::shift(last.path, *path, 0, kDriftReach * gap);
    if (same.match >= kSameRoom) {
      // Each earlier knot of the part measures the lag again from its own
      // picture: their mean keeps one comparison's error from staying on
      // the track for good.
      double sum = last.lag + same.samples;
      double count = 1.0;
      for (std::size_t i = 0; i + 1 < recent_.size(); ++i) {
        const double expected = sum - recent_[i].lag;
        const EchoPathShift again =
            EchoPathMeter::shift(recent_[i].path, *path,
                                 static_cast<std::int64_t>(std::lround(expected)), kRecheckReach);
        if (again.match < kSameRoom) continue;
        sum += recent_[i].lag + again.samples;
        count += 1.0;
      }
      lag = sum / count;
    } else {
      const EchoPathShift moved =
          EchoPathMeter::shift(last.path, *path, path->peak - last.path.peak, kDriftReach);
      if (moved.match < kSameRoom) {
        // Like nothing measured before: a window the user talked through,
        // or too short a one, more likely than another room. The filter
        // follows a room that changes within its span by itself.
        track_.add(std::nullopt);
        return true;
      }
      jump = true;
      lag = last.lag + moved.samples;
    }
  }
  if (jump) recent_.clear();
  if (recent_.size() == kRecent) recent_.erase(recent_.begin());
  const double centre = static_cast<double>(from) + path->centre;
  recent_.push_back(Measured{std::move(*path), track_.knots(), lag});
  track_.add(lag, jump, centre);
  if (const auto unplaced = track_.unplaced_jump()) place_jump(*unplaced);
  return true;
}

void AlignedEchoCanceller::place_jump(const EchoDelayTrack::Jump& jump) {
  // Looked for no further back than the track can still change, which is
  // also as far back as the buffers reach.
  const auto before = static_cast<std::int64_t>(jump.before);
  const auto after = static_cast<std::int64_t>(jump.after);
  const std::int64_t from = std::max<std::int64_t>(
      {before * kKnotSpacing,
       (after - static_cast<std::int64_t>(EchoDelayTrack::kBridge) - 1) * kKnotSpacing, 0});
  const std::int64_t to = std::min((after + 1) * kKnotSpacing, received_);
  const auto lag_before = static_cast<std::int64_t>(std::lround(*track_.lag(jump.before)));
  const auto lag_after = static_cast<std::int64_t>(std::lround(*track_.lag(jump.after)));

  const auto fit = [&](std::int64_t at, std::int64_t lag) {
    const EchoLagRange near{lag - kJumpSlack, lag + kJumpSlack};
    std::vector<float> mic(static_cast<std::size_t>(kJumpStretch));
    std::vector<float> ref(static_cast<std::size_t>(kJumpStretch + near.max - near.min));
    copy_range(mic_, first_, at, mic);
    copy_range(ref_, first_, at - near.max, ref);
    return echo_correlation(mic, ref, near);
  };
  // The edge after which the later delay explains the most and before which
  // the earlier one does.
  double running = 0.0;
  double best = 0.0;
  std::int64_t at = from;
  for (std::int64_t s = from; s + kJumpStretch <= to; s += kJumpStretch) {
    running += fit(s, lag_before) - fit(s, lag_after);
    if (running > best) {
      best = running;
      at = s + kJumpStretch;
    }
  }
  track_.place_jump(at);
}

bool AlignedEchoCanceller::frame_ready(std::int64_t at) const {
  if (complete_) return at < received_;
  // Everything a frame may read: the training that may start within the
  // track's bridge, and the delay there, which reads knots ahead.
  const std::int64_t horizon =
      at + frame_ + kTraining +
      static_cast<std::int64_t>(EchoDelayTrack::kBridge + 1) * kKnotSpacing;
  const auto needed = knot_of(horizon) + static_cast<std::int64_t>(EchoDelayTrack::kKnotsAhead);
  return static_cast<std::int64_t>(track_.knots()) > needed &&
         received_ > horizon + kLead - kLags.min + EchoFractionalDelay::kAfter;
}

void AlignedEchoCanceller::clean_frame(std::vector<float>& cleaned) {
  if (!trained_) {
    // Trained once, on the first stretch with an echo in reach: the room
    // stays the room, and the delay track keeps the filter's view of it
    // still.
    const auto first = track_.first_measured();
    if (first && static_cast<std::int64_t>(*first) <=
                     knot_of(next_) + static_cast<std::int64_t>(EchoDelayTrack::kBridge)) {
      train(std::max(next_, static_cast<std::int64_t>(*first) * kKnotSpacing));
      trained_ = true;
    }
  }
  copy_mic(next_, mic_frame_);
  align_reference(next_, ref_frame_);
  filter_->process(mic_frame_, ref_frame_, out_frame_);
  const std::int64_t n = complete_ ? std::min(frame_, received_ - next_) : frame_;
  cleaned.insert(cleaned.end(), out_frame_.begin(), out_frame_.begin() + n);
  next_ += n;
}

void AlignedEchoCanceller::train(std::int64_t from) {
  const std::int64_t to = std::min(from + kTraining, received_);
  for (std::int64_t at = from; at + frame_ <= to; at += frame_) {
    copy_mic(at, mic_frame_);
    align_reference(at, ref_frame_);
    filter_->process(mic_frame_, ref_frame_, out_frame_);
  }
  // Silence through the filter's whole length, so that what it remembers of
  // the training's reference does not spill into the first real frame.
  std::fill(mic_frame_.begin(), mic_frame_.end(), 0.0F);
  std::fill(ref_frame_.begin(), ref_frame_.end(), 0.0F);
  const auto flush = static_cast<std::int64_t>(filter_->length()) / frame_ + 2;
  for (std::int64_t i = 0; i < flush; ++i) filter_->process(mic_frame_, ref_frame_, out_frame_);
}

void AlignedEchoCanceller::copy_mic(std::int64_t from, std::span<float> out) const {
  copy_range(mic_, first_, from, out);
}

void AlignedEchoCanceller::align_reference(std::int64_t from, std::span<float> aligned) const {
  const auto delay = [this](std::int64_t n) {
    return std::clamp(track_.delay_at(n), static_cast<double>(kLags.min),
                      static_cast<double>(kLags.max));
  };
  const std::span<const float> ref(ref_);
  const auto size = static_cast<std::int64_t>(aligned.size());
  const double start = delay(from);
  const double end = delay(from + size);
  const bool straight = std::fabs(end - start) <= kStraightFrame;
  for (std::int64_t i = 0; i < size; ++i) {
    const std::int64_t n = from + i;
    const double d =
        straight ? start + (end - start) * static_cast<double>(i) / static_cast<double>(size)
                 : delay(n);
    aligned[static_cast<std::size_t>(i)] = EchoFractionalDelay::at(
        ref, first_, static_cast<double>(n) - d + static_cast<double>(kLead));
  }
}

void AlignedEchoCanceller::trim() {
  // What later work may still read: the reference behind the next frame,
  // the next knot's window and the stretch a jump may be looked for in.
  const std::int64_t behind_frame = next_ - kLags.max + kLead - EchoFractionalDelay::kBefore - 1;
  const std::int64_t behind_knots = (static_cast<std::int64_t>(track_.knots()) -
                                     static_cast<std::int64_t>(EchoDelayTrack::kBridge) - 1) *
                                        kKnotSpacing -
                                    kLags.max - kJumpSlack;
  const std::int64_t keep = std::max<std::int64_t>(std::min(behind_frame, behind_knots), 0);
  if (keep - first_ < kTrimSlack) return;
  const auto drop = static_cast<std::ptrdiff_t>(keep - first_);
  mic_.erase(mic_.begin(), mic_.begin() + drop);
  ref_.erase(ref_.begin(), ref_.begin() + drop);
  first_ = keep;
}

}  // namespace quillmark
