#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace quillmark {

// The capture thread: runs its body and remembers whether it ended by an
// unrecoverable failure (an exception), so that whoever joins it can say so
// instead of the whole process ending.
class CaptureThread {
 public:
  CaptureThread() = default;
  explicit CaptureThread(std::function<void()> body);
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&&) noexcept;
  ~CaptureThread();

  bool joinable() const noexcept { return thread_.joinable(); }

  // Waits for the body to end. True when it returned normally, false when it
  // ended by an exception.
  bool join();

 private:
  struct Outcome {
    std::exception_ptr failure;
  };
  std::unique_ptr<Outcome> outcome_;
  std::thread thread_;
};

}  // namespace quillmark
