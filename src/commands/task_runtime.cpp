#include "commands/task_runtime.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

namespace quillmark {

TaskRuntime::TaskRuntime(std::size_t max_workers)
    : max_workers_(max_workers == 0 ? 1 : max_workers) {}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskRuntime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle workers gets a worker of its own.
    if (queue_.size() > waiting_ && workers_.size() < max_workers_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread to be had: the task waits for a worker that is.
      }
    }
  }
  wake_.notify_one();
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // stopping, and everything queued has run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& failure) {
      // A task answers its own call; one that throws has lost its answer, but
      // must not take the other tasks' workers with it.
      std::fprintf(stderr, "[tasks] task failed: %s\n", failure.what());
    } catch (...) {
      std::fprintf(stderr, "[tasks] task failed\n");
    }
    task = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace quillmark
