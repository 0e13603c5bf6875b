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

}  // namespace
}  // namespace quillmark
