/*
 * Drives the logging functions against a recording sink and compares what arrives. A log call
 * checks that a sink wants its level, and only then joins its parts, through append overloads,
 * into one message. The installed sink is shared state: a RecordingLogSink receives lines from its
 * construction on, so tests build one before they log. loggable_text and LogRateLimit are checked
 * on their own, without a sink.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_log_sink.hpp"

namespace quillmark {
namespace {

using testing::LoggedLine;
using testing::RecordingLogSink;

// A part whose formatting is observable: a line that is not wanted must not
// even be built.
struct Counted {
  std::atomic<int>* formatted;
};

// Found by argument-dependent lookup, as any caller's own part type would be.
void append(std::string& line, const Counted& part) {
  part.formatted->fetch_add(1);
  line += "counted";
}

TEST(Log, WithoutSinkNothingIsFormattedOrWritten) {
  std::atomic<int> formatted{0};
  // Holds only while no sink is installed, so this has to come before the sink below is built.
  EXPECT_FALSE(log_enabled(LogLevel::Info));
  EXPECT_FALSE(log_enabled(LogLevel::Debug));
  log_info("event", Counted{&formatted});
  log_debug("event", Counted{&formatted});
  EXPECT_EQ(formatted.load(), 0);

  RecordingLogSink sink(/*debug=*/true);
  // The sink object stays alive, so its empty lines() shows that uninstalling cut it off.
  install_log_sink(nullptr);
  log_info("event", Counted{&formatted});  // after the sink was taken away
  EXPECT_EQ(formatted.load(), 0);
  EXPECT_TRUE(sink.lines().empty());
}

TEST(Log, LevelsTheSinkDoesNotWantAreNeverBuilt) {
  std::atomic<int> formatted{0};
  RecordingLogSink sink(/*debug=*/false);
  log_debug("detail", Counted{&formatted});
  log_info("capture-start", "recording ", std::string("17"), " with ", 2, " sources");
  EXPECT_EQ(formatted.load(), 0);
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[0].event, "capture-start");
  EXPECT_EQ(lines[0].message, "recording 17 with 2 sources");
}

// Each call arrives at its own level; a sink that leaves out detail still
// gets every failure.
TEST(Log, EachLevelReachesTheSinkAsItself) {
  RecordingLogSink sink(/*debug=*/false);
  log_info("i", "info");
  log_debug("d", "detail");
  log_warning("w", "source ", 1, " ended");
  log_error("e", "error");
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 3U);
  const LogLevel expected[] = {LogLevel::Info, LogLevel::Warning, LogLevel::Error};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].level, expected[i]) << i;
  EXPECT_EQ(lines[1].message, "source 1 ended");
}

TEST(Log, PartsAreJoinedAsWritten) {
  RecordingLogSink sink(/*debug=*/true);
  // The largest 64-bit unsigned and the smallest 16-bit signed value would come out wrong if a
  // part were narrowed or changed sign on the way; bool is written as yes or no.
  log_debug("e", std::uint64_t{18446744073709551615U}, " ", std::int16_t{-32768}, " ", true, " ",
            false);
  // The double nearest to 1.005 lies slightly below it, so two digits give 1.00. -0.25 is an exact
  // tie and goes to the even digit, -0.2. Zero digits drop the point, and 2.5 is padded to 2.500.
  log_debug("e", Fixed{1.005, 2}, " ", Fixed{-0.25, 1}, " ", Fixed{3.0, 0}, " ", Fixed{2.5, 3});
  log_debug("e", std::string_view("view"), " ", "literal", " ", std::string());
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].message, "18446744073709551615 -32768 yes no");
  EXPECT_EQ(lines[1].message, "1.00 -0.2 3 2.500");
  EXPECT_EQ(lines[2].message, "view literal ");
  EXPECT_EQ(lines[0].level, LogLevel::Debug);
}

TEST(Log, OutsideTextStaysOnOneShortLine) {
  // Control characters become one question mark each. The limit does not count the dots: abcdef at
  // 3 becomes abc..., while abc, exactly at the limit, gets none.
  const struct {
    std::string text;
    std::size_t limit;
    std::string shown;
  } cases[] = {
      {"get_app_version", 120, "get_app_version"},
      {"a\nquillmark-Message: forged\r\x7f\t", 120, "a?quillmark-Message: forged???"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"", 3, ""},
      {"h\xc3\xa9", 120, "h\xc3\xa9"},  // UTF-8 is left as it is
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_text(c.text, c.limit), c.shown) << c.text;
}

TEST(Log, RateLimitLetsThroughSomeAWindowAndCountsTheRest) {
  using std::chrono::seconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // Two lines per 60 seconds: 0 and 1 pass, 2 and 59 are held back, 60 passes and reports those 2.
  // After 62 is held back, 500 reports 1 and 501 reports 0, because reporting clears the count.
  LogRateLimit limit(2, seconds(60));
  // (time, logged, left out reported)
  const struct {
    std::chrono::steady_clock::duration at;
    bool log;
    unsigned left_out;
  } steps[] = {
      {seconds(0), true, 0},   {seconds(1), true, 0},   {seconds(2), false, 0},
      {seconds(59), false, 0}, {seconds(60), true, 2},  {seconds(61), true, 0},
      {seconds(62), false, 0}, {seconds(500), true, 1}, {seconds(501), true, 0},
  };
  for (const auto& step : steps) {
    const auto decision = limit.admit(t0 + step.at);
    EXPECT_EQ(decision.log, step.log) << step.at.count();
    EXPECT_EQ(decision.left_out, step.left_out) << step.at.count();
  }
}

// Lines from many threads at once reach the sink whole, each exactly once
// (the unit tests run under TSan too).
TEST(Log, ThreadsLogConcurrently) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  RecordingLogSink sink(/*debug=*/true);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  {
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while the threads run; go is shared, and outlives
      // them because they are joined below.
      threads.emplace_back([t, &go] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kLines; ++i) log_info("line", "thread ", t, " line ", i);
      });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
  }
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<std::string> messages;
  for (const LoggedLine& line : lines) messages.push_back(line.message);
  // Arrival order differs from run to run, so the lines are sorted: that puts duplicates side by
  // side for adjacent_find and gives binary_search the order it needs.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(std::adjacent_find(messages.begin(), messages.end()), messages.end());
  for (int t = 0; t < kThreads; ++t) {
    const std::string last = "thread " + std::to_string(t) + " line " + std::to_string(kLines - 1);
    EXPECT_TRUE(std::binary_search(messages.begin(), messages.end(), last)) << last;
  }
}

}  // namespace
}  // namespace quillmark
