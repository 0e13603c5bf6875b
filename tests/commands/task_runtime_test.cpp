#include "commands/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace quillmark
