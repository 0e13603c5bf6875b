#pragma once

// A stand-in echo canceller for tests of the mixdown's plumbing: it takes
// `share` of the reference, `delay` samples late, off the microphone, and
// holds back its last `latency` samples until finish(), as a canceller that
// looks ahead would. `short_by` samples are never given at all. It records
// how it was fed.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_dsp/echo_canceller.hpp"

namespace quillmark::testing {

struct EchoFeed {
  std::size_t samples = 0;  // microphone samples fed
  bool unequal = false;     // a call fed the two tracks unequal lengths
  bool finished = false;
};

// What the stand-in does to a microphone track, for a test's own reference.
inline std::vector<float> subtract_echo(std::span<const float> mic, std::span<const float> ref,
                                        float share, std::size_t delay) {
  std::vector<float> out(mic.begin(), mic.end());
  for (std::size_t i = delay; i < out.size(); ++i) {
    if (i - delay < ref.size()) out[i] -= share * ref[i - delay];
  }
  return out;
}

class FakeEchoCanceller final : public EchoCanceller {
 public:
  FakeEchoCanceller(float share, std::size_t delay, std::size_t latency, std::size_t short_by,
                    EchoFeed& feed)
      : share_(share), delay_(delay), latency_(latency), short_by_(short_by), feed_(&feed) {}

  void process(std::span<const float> mic, std::span<const float> reference,
               std::vector<float>& cleaned) override {
    if (mic.size() != reference.size()) feed_->unequal = true;
    for (std::size_t i = 0; i < mic.size(); ++i) {
      history_.push_back(reference[i]);
      const float echo = history_.size() > delay_ ? history_[history_.size() - 1 - delay_] : 0.0F;
      if (history_.size() > delay_ + 1) history_.pop_front();
      held_.push_back(mic[i] - share_ * echo);
    }
    feed_->samples += mic.size();
    while (held_.size() > latency_) {
      cleaned.push_back(held_.front());
      held_.pop_front();
    }
  }

  void finish(std::vector<float>& cleaned) override {
    feed_->finished = true;
    const std::size_t give = held_.size() - std::min(short_by_, held_.size());
    cleaned.insert(cleaned.end(), held_.begin(), held_.begin() + static_cast<long>(give));
    held_.clear();
  }

 private:
  float share_;
  std::size_t delay_;
  std::size_t latency_;
  std::size_t short_by_;
  EchoFeed* feed_;
  std::deque<float> history_;
  std::deque<float> held_;
};

class FakeEchoCancellers final : public EchoCancellerFactory {
 public:
  float share = 0.5F;
  std::size_t delay = 40;
  std::size_t latency = 1000;
  std::size_t short_by = 0;
  std::string refusal;  // make() fails with it when set
  mutable std::atomic<int> made{0};
  mutable EchoFeed feed;

  expected<std::unique_ptr<EchoCanceller>, std::string> make() const override {
    if (!refusal.empty()) return unexpected(refusal);
    ++made;
    feed = {};
    return std::make_unique<FakeEchoCanceller>(share, delay, latency, short_by, feed);
  }
};

}  // namespace quillmark::testing
