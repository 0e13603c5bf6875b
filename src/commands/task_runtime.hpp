#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmark {

// A small pool for detached tasks (the update commands). Tasks are fire and
// forget: no handle comes back. wait_idle lets a host that is ending let the
// running tasks answer first.
class TaskRuntime {
 public:
  using Task = std::move_only_function<void()>;

  explicit TaskRuntime(std::size_t workers = 2);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(Task task);

  // Returns once no task is queued or running.
  void wait_idle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quillmark
