#include "capture/capture_thread.hpp"

#include <memory>

namespace quillmark {

CaptureThread::CaptureThread(std::function<CaptureEnd()> body)
    : outcome_(std::make_shared<Outcome>()) {
  // The thread shares the outcome: a thread that is let go may still end
  // after this object is gone.
  thread_ = std::thread([outcome = outcome_, body = std::move(body)] {
    try {
      outcome->end = body();
    } catch (...) {
      outcome->failure = std::current_exception();
    }
  });
}

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

// Only a capture that was never stopped is destroyed unjoined, and that
// happens when the process ends: the recording is meant to stay on disk as
// unfinished, so the thread is let go rather than waited for (it would wait
// for a stop that never comes) or allowed to call std::terminate.
CaptureThread::~CaptureThread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<CaptureEnd> CaptureThread::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  if (outcome_->failure) return std::nullopt;
  return outcome_->end;
}

}  // namespace quillmark
