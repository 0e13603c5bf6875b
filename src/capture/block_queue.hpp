#pragma once

// The single-producer, single-consumer queue that carries one source's sample
// blocks from the audio thread to its spool writer.
//
// Unbounded and never blocking the producer: a full segment is followed by a
// new one (a spent segment handed back by the consumer is reused first, so a
// steady stream allocates nothing here). The consumer sleeps on an atomic wait
// when there is nothing to take. Ownership ends the queue: when the sender is
// destroyed the receiver sees end-of-input after the blocks already queued;
// when the receiver is destroyed the sender's further blocks are dropped.
//
// Built on acquire/release atomics only, so ThreadSanitizer sees every
// hand-over (queues built on stand-alone fences are opaque to it).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmark {

using SampleBlock = std::vector<float>;

namespace detail {

template <class T>
class SpscState {
 public:
  static constexpr std::size_t kSegmentSlots = 64;

  SpscState() : head_(new Segment), tail_(head_) {}
  ~SpscState() {
    for (Segment* s = head_; s != nullptr;) delete std::exchange(s, s->next.load());
    delete spare_.load();
  }
  SpscState(const SpscState&) = delete;
  SpscState& operator=(const SpscState&) = delete;

  // Producer side.
  bool push(T&& item) {
    if (receiver_gone_.load(std::memory_order_acquire)) return false;
    tail_->slots[tail_index_] = std::move(item);
    if (++tail_index_ == kSegmentSlots) {
      // Linked before the item is published, so the consumer finds the next
      // segment as soon as it has taken this segment's last slot.
      Segment* next = spare_.exchange(nullptr, std::memory_order_acquire);
      if (next == nullptr) next = new Segment;
      tail_->next.store(next, std::memory_order_release);
      tail_ = next;
      tail_index_ = 0;
    }
    state_.fetch_add(1, std::memory_order_release);
    state_.notify_one();
    return true;
  }

  void close() {
    state_.fetch_or(kClosedBit, std::memory_order_release);
    state_.notify_one();
  }

  // Consumer side: the next item, or nothing once the queue is closed and empty.
  std::optional<T> pop() {
    for (;;) {
      const std::uint64_t state = state_.load(std::memory_order_acquire);
      if ((state & ~kClosedBit) > taken_) break;
      if ((state & kClosedBit) != 0) return std::nullopt;
      state_.wait(state, std::memory_order_acquire);
    }
    T item = std::move(head_->slots[head_index_]);
    ++taken_;
    if (++head_index_ == kSegmentSlots) {
      Segment* spent = std::exchange(head_, head_->next.load(std::memory_order_acquire));
      head_index_ = 0;
      spent->next.store(nullptr, std::memory_order_relaxed);
      Segment* expected = nullptr;
      if (!spare_.compare_exchange_strong(expected, spent, std::memory_order_release)) {
        delete spent;
      }
    }
    return item;
  }

  void receiver_gone() { receiver_gone_.store(true, std::memory_order_release); }

 private:
  static constexpr std::uint64_t kClosedBit = std::uint64_t{1} << 63U;

  struct Segment {
    std::array<T, kSegmentSlots> slots{};
    std::atomic<Segment*> next{nullptr};
  };

  // Items published (low 63 bits) and whether the sender has let go (top bit).
  std::atomic<std::uint64_t> state_{0};
  std::atomic<bool> receiver_gone_{false};
  std::atomic<Segment*> spare_{nullptr};

  Segment* head_;  // consumer only
  std::size_t head_index_ = 0;
  std::uint64_t taken_ = 0;
  Segment* tail_;  // producer only
  std::size_t tail_index_ = 0;
};

}  // namespace detail

template <class T>
class SpscSender {
 public:
  explicit SpscSender(std::shared_ptr<detail::SpscState<T>> state) : state_(std::move(state)) {}
  SpscSender(SpscSender&&) noexcept = default;
  SpscSender& operator=(SpscSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SpscSender() { release(); }

  // Queues the item; false (and the item dropped) when the receiver is gone.
  bool send(T&& item) { return state_ && state_->push(std::move(item)); }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->close();
  }
  std::shared_ptr<detail::SpscState<T>> state_;
};

template <class T>
class SpscReceiver {
 public:
  explicit SpscReceiver(std::shared_ptr<detail::SpscState<T>> state) : state_(std::move(state)) {}
  SpscReceiver(SpscReceiver&&) noexcept = default;
  SpscReceiver& operator=(SpscReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SpscReceiver() { release(); }

  // Waits for the next item; nothing once the sender is gone and all is taken.
  std::optional<T> receive() { return state_ ? state_->pop() : std::nullopt; }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->receiver_gone();
  }
  std::shared_ptr<detail::SpscState<T>> state_;
};

template <class T>
std::pair<SpscSender<T>, SpscReceiver<T>> make_spsc_queue() {
  auto state = std::make_shared<detail::SpscState<T>>();
  return {SpscSender<T>(state), SpscReceiver<T>(state)};
}

using BlockSender = SpscSender<SampleBlock>;
using BlockReceiver = SpscReceiver<SampleBlock>;
inline std::pair<BlockSender, BlockReceiver> make_block_queue() {
  return make_spsc_queue<SampleBlock>();
}

}  // namespace quillmark
