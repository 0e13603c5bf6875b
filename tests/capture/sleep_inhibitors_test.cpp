#include "capture/sleep_inhibitors.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_log_sink.hpp"

namespace quillmark {
namespace {

// A backend that answers as the test says: at once, or later from another
// thread (as logind's worker does); it counts the holds not yet let go.
class ScriptedBackend final : public SleepInhibitor {
 public:
  struct State {
    std::mutex mutex;
    int asked = 0;
    int live = 0;
    std::vector<SleepHoldOutcome> deferred;
  };

  // `answer`: held or not at once; nothing: the answer waits for answer_later.
  explicit ScriptedBackend(std::optional<bool> answer, std::shared_ptr<State> state)
      : answer_(answer), state_(std::move(state)) {}

  std::unique_ptr<SleepHold> hold_off_sleep(std::string_view, SleepHoldOutcome outcome) override {
    {
      const std::lock_guard lock(state_->mutex);
      ++state_->asked;
      ++state_->live;
      if (!answer_) state_->deferred.push_back(std::move(outcome));
    }
    if (answer_) outcome(*answer_, *answer_ ? "" : "refused");
    return std::make_unique<Hold>(state_);
  }

  static void answer_later(State& state, bool held) {
    std::vector<SleepHoldOutcome> waiting;
    {
      const std::lock_guard lock(state.mutex);
      waiting.swap(state.deferred);
    }
    std::thread([&waiting, held] {
      for (auto& outcome : waiting) outcome(held, held ? "" : "no answer");
    }).join();
  }

 private:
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
  std::optional<bool> answer_;
  std::shared_ptr<State> state_;
};

struct Told {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> outcomes;
  SleepHoldOutcome callback() {
    return [this](bool held, std::string detail) {
      const std::lock_guard lock(mutex);
      outcomes.emplace_back(held, std::move(detail));
    };
  }
};

using State = ScriptedBackend::State;

// Each way is asked only when the ones before it could not; the request
// ends with the first that holds, and letting go lets go of every hold.
TEST(SleepInhibitors, AsksEachWayInTurnUntilOneHolds) {
  const struct {
    const char* name;
    std::optional<bool> first;
    bool second;
    int second_asked;
    bool held;
    std::string detail;
  } cases[] = {
      {"first holds", true, true, 0, true, "first"},
      {"first refuses", false, true, 1, true, "second"},
      {"first answers later that it cannot", std::nullopt, true, 1, true, "second"},
      {"none can", false, false, 1, false, "first: refused; second: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingLogSink log(/*debug=*/false);
    auto first = std::make_shared<State>();
    auto second = std::make_shared<State>();
    SleepInhibitors ways;
    ways.add("first", std::make_unique<ScriptedBackend>(c.first, first));
    ways.add("second", std::make_unique<ScriptedBackend>(c.second, second));
    Told told;
    auto hold = ways.hold_off_sleep(kRecordingSleepReason, told.callback());
    if (!c.first) ScriptedBackend::answer_later(*first, false);
    EXPECT_EQ(first->asked, 1);
    EXPECT_EQ(second->asked, c.second_asked);
    ASSERT_EQ(told.outcomes.size(), 1U);
    EXPECT_EQ(told.outcomes[0], std::make_pair(c.held, c.detail));
    EXPECT_EQ(log.lines_of("sleep-not-held").size(), c.held ? 0U : 1U);
    hold.reset();
    EXPECT_EQ(first->live, 0);
    EXPECT_EQ(second->live, 0);
  }
}

// A machine with no way at all records all the same, and says so once, not
// at every capture.
TEST(SleepInhibitors, WithoutAnyWayTheLogSaysSoOnce) {
  testing::RecordingLogSink log(/*debug=*/false);
  SleepInhibitors none;
  Told told;
  for (int capture = 0; capture < 3; ++capture) {
    none.hold_off_sleep(kRecordingSleepReason, told.callback());
  }
  ASSERT_EQ(told.outcomes.size(), 3U);
  EXPECT_FALSE(told.outcomes[0].first);
  const auto warned = log.lines_of("sleep-not-held");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].level, LogLevel::Warning);
  EXPECT_NE(warned[0].message.find("this system offers no way to hold them off"), std::string::npos)
      << warned[0].message;
}

// A capture that ends before a slow way answers: that way is not followed
// by the next one, and an answer that comes after is dropped.
TEST(SleepInhibitors, ACaptureThatEndsFirstAsksNoFurther) {
  auto first = std::make_shared<State>();
  auto second = std::make_shared<State>();
  SleepInhibitors ways;
  ways.add("first", std::make_unique<ScriptedBackend>(std::nullopt, first));
  ways.add("second", std::make_unique<ScriptedBackend>(true, second));
  Told told;
  auto hold = ways.hold_off_sleep(kRecordingSleepReason, told.callback());
  hold.reset();
  EXPECT_EQ(first->live, 0);
  ScriptedBackend::answer_later(*first, false);
  EXPECT_EQ(second->asked, 0);
  EXPECT_TRUE(told.outcomes.empty());
}

}  // namespace
}  // namespace quillmark
