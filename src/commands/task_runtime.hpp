#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark {

// The runtime for detached tasks (the update commands). Tasks are fire and
// forget: no handle comes back. Below `max_workers` a task never waits
// behind another: a task that finds no idle worker gets a new one (the
// default bound is for a page that floods the bridge, far above what the
// commands need); only past it do tasks queue, in order. A runtime of one
// worker (the window's mixing) is a queue on purpose, so its tasks must
// never wait for a task queued after them. wait_idle lets a host that is
// ending let the running tasks answer first.
class TaskRuntime {
 public:
  using Task = std::move_only_function<void()>;

  explicit TaskRuntime(std::size_t max_workers = 16);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(Task task);

  // Returns once no task is queued or running.
  void wait_idle();

 private:
  void work();

  std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;  // workers waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quillmark
