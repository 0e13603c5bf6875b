#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include "common/expected.hpp"

namespace quillmark {

struct LockPoisoned {};

// A mutex around a value that remembers, for ever, that a holder failed while
// holding it. "Failed" means an exception left the holder's scope while the
// guard was alive: the value may then be half-changed, so nobody gets it again.
template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
      owner_->mutex_.unlock();
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner) noexcept
        : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    int exceptions_at_entry_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}

  // Blocks until the lock is free; then either hands out the value or reports
  // that an earlier holder poisoned it.
  expected<Guard, LockPoisoned> lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_relaxed)) {
      mutex_.unlock();
      return unexpected(LockPoisoned{});
    }
    return Guard(this);
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quillmark
