#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmark {

// How long stopping a capture waits for its spool writers to write what was
// queued and close their files. A disk that has not answered by then is not
// waited for: the writers go on by themselves, keeping their recording
// claimed, and finish if the disk comes back.
inline constexpr auto kWriterWaitBound = std::chrono::seconds(3);

// A thread that says when its body is done, so that whoever waits for it can
// give up at a deadline instead of waiting on a disk that does not answer.
class WriterThread {
 public:
  WriterThread() = default;
  // Runs `body` (a move-only callable) on a new thread; throws
  // std::system_error if none can be made. Whatever the body owns is
  // released before the thread counts as done.
  template <class Body>
  explicit WriterThread(Body body) : done_(std::make_shared<Done>()) {
    thread_ =
        std::thread([done = done_, held = std::optional<Body>(std::move(body))]() mutable noexcept {
          try {
            (*held)();
          } catch (...) {
            // The body reports what it can itself; nothing may end the process.
          }
          held.reset();
          mark_done(*done);
        });
  }
  WriterThread(WriterThread&&) noexcept = default;
  WriterThread& operator=(WriterThread&& other) noexcept;
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  // Waits up to kWriterWaitBound.
  ~WriterThread();

  bool joinable() const noexcept { return thread_.joinable(); }
  // The body has not ended yet.
  bool running() const;

  // Waits until the body is done or `deadline` passes. True when it was done
  // (the thread is joined); false when it still runs and has been let go.
  bool finish_by(std::chrono::steady_clock::time_point deadline);

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  static void mark_done(Done& done) noexcept;
  std::shared_ptr<Done> done_;
  std::thread thread_;
};

}  // namespace quillmark
