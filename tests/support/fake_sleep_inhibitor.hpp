#pragma once
// A way of holding sleep off that always holds, and counts: for tests of
// what asks for it and when it lets go.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/sleep_inhibitor.hpp"

namespace quillmark::testing {

class FakeSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view reason,
                                            SleepHoldOutcome outcome) override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->reasons.emplace_back(reason);
      ++state_->live;
    }
    if (outcome) outcome(true, "fake");
    return std::make_unique<Hold>(state_);
  }

  // Holds not yet let go.
  int live() const {
    const std::lock_guard lock(state_->mutex);
    return state_->live;
  }
  // The reason of every request so far.
  std::vector<std::string> reasons() const {
    const std::lock_guard lock(state_->mutex);
    return state_->reasons;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    int live = 0;
    std::vector<std::string> reasons;
  };
  class Hold final : public SleepHold {
   public:
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Hold() override {
      const std::lock_guard lock(state_->mutex);
      --state_->live;
    }

   private:
    std::shared_ptr<State> state_;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmark::testing
