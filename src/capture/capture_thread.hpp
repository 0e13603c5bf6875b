#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_streams.hpp"

namespace quillmark {

// The capture thread: runs its body and remembers how it ended, or that it
// ended by an unrecoverable failure (an exception), so that whoever joins it
// can say so instead of the whole process ending.
class CaptureThread {
 public:
  CaptureThread() = default;
  explicit CaptureThread(std::function<CaptureEnd()> body);
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&&) noexcept;
  ~CaptureThread();

  bool joinable() const noexcept { return thread_.joinable(); }

  // Waits for the body to end: how it ended, or nothing when it ended by an
  // exception (or there was no thread).
  std::optional<CaptureEnd> join();

 private:
  struct Outcome {
    std::optional<CaptureEnd> end;
    std::exception_ptr failure;
  };
  std::shared_ptr<Outcome> outcome_;
  std::thread thread_;
};

}  // namespace quillmark
