#include "commands/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace quillmark {
namespace {

TEST(TaskRuntime, RunsEveryTaskAndSurvivesOneThatThrows) {
  std::atomic<int> ran{0};
  TaskRuntime tasks(2);
  tasks.spawn([] { throw std::runtime_error("lost"); });
  for (int i = 0; i < 50; ++i) tasks.spawn([&ran] { ++ran; });
  tasks.wait_idle();
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskRuntime, DestructionFinishesQueuedTasks) {
  std::atomic<int> ran{0};
  {
    TaskRuntime tasks(1);
    for (int i = 0; i < 10; ++i) tasks.spawn([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

// Tasks never wait behind other tasks: three that each wait until all three
// run would hang on a pool of two fixed workers.
TEST(TaskRuntime, ATaskNeverWaitsBehindRunningOnes) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool all_ran_together = true;
  {
    TaskRuntime tasks;
    for (int i = 0; i < 3; ++i) {
      tasks.spawn([&] {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return running >= 3; })) {
          all_ran_together = false;
        }
      });
    }
    tasks.wait_idle();
  }
  EXPECT_TRUE(all_ran_together);
}

// Workers left idle by earlier tasks are no reason for a new task to wait:
// spawned back to back, each task counts against the idle workers that have
// not woken for it yet. Each round blocks as many tasks as there are idle
// workers, then spawns one more that must run while they are still blocked
// (an update check behind a whole download).
TEST(TaskRuntime, ATaskStartsAtOnceBesideBlockedOnesWhateverWorkersAreIdle) {
  constexpr int kRounds = 40;
  int waited = 0;
  for (int round = 0; round < kRounds && waited == 0; ++round) {
    const int idle = 1 + round % 3;
    TaskRuntime tasks;
    // Make `idle` workers, then let them all go idle.
    {
      std::mutex mutex;
      std::condition_variable changed;
      int started = 0;
      for (int i = 0; i < idle; ++i) {
        tasks.spawn([&] {
          std::unique_lock lock(mutex);
          ++started;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(5), [&] { return started >= idle; });
        });
      }
      tasks.wait_idle();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool last_ran = false;
    for (int i = 0; i < idle; ++i) {
      tasks.spawn([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(2), [&] { return last_ran; });
      });
    }
    const auto spawned = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran;
    tasks.spawn([&] {
      const std::lock_guard lock(mutex);
      ran = std::chrono::steady_clock::now();
      last_ran = true;
      changed.notify_all();
    });
    tasks.wait_idle();
    // Blocked ones give up after two seconds: a start that late waited.
    if (ran - spawned >= std::chrono::milliseconds(1500)) ++waited;
  }
  EXPECT_EQ(waited, 0) << "a task waited behind blocked ones";
}

}  // namespace
}  // namespace quillmark
