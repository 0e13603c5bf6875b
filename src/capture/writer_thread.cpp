/*
 * Lets an owner wait for a thread up to a deadline, then joins or detaches it; the done flag lives
 * in shared state, so a detached thread can still set it after its owner is gone.
 */
#include "capture/writer_thread.hpp"

#include <utility>

namespace quillmark {

void WriterThread::mark_done(Done& done) noexcept {
  {
    const std::lock_guard lock(done.mutex);
    done.done = true;
  }
  done.changed.notify_all();
}

WriterThread& WriterThread::operator=(WriterThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread terminates the process, so the old thread is first
    // joined or, past the bound, detached.
    if (thread_.joinable()) finish_by(std::chrono::steady_clock::now() + kWriterWaitBound);
    done_ = std::move(other.done_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WriterThread::~WriterThread() {
  if (thread_.joinable()) finish_by(std::chrono::steady_clock::now() + kWriterWaitBound);
}

bool WriterThread::running() const {
  if (!thread_.joinable()) return false;
  const std::lock_guard lock(done_->mutex);
  return !done_->done;
}

bool WriterThread::finish_by(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  bool done = false;
  {
    std::unique_lock lock(done_->mutex);
    done = done_->changed.wait_until(lock, deadline, [this] { return done_->done; });
  }
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return done;
}

}  // namespace quillmark
