#pragma once

// The single-producer, single-consumer queue that carries one source's sample
// blocks from the audio thread to its spool writer.
//
// Bounded, and never blocking on the producer's side: a block that would take
// the queue past its memory bound is dropped and counted, and the next block
// that does get in carries the dropped length as silence to put before
// itself, so the source stays on the capture's time base. Silence (gap fill as
// well as drops) travels as a count, never as samples.
//
// The bound is counted in samples, and small packets are gathered into blocks
// of at least a minimum length before they are queued, so that a device that
// delivers every two milliseconds fills the memory bound, not the slots.
//
// The consumer sleeps on a futex while the queue is empty, and the producer
// wakes it only once a tenth of a second of audio (the wake amount) is
// waiting, or the queue ends: the writer then runs about ten times a second
// rather than once per packet.
//
// A source that moves to a device of another rate says so (change_rate): the
// blocks after it carry the new rate, so that the receiver can finish what
// it holds at the old one first.
//
// Ownership ends the queue: when the sender is destroyed the receiver sees
// end-of-input after the blocks already queued; when the receiver is
// destroyed the sender's further blocks are refused.
//
// Built on atomics only (no stand-alone fences), so ThreadSanitizer sees
// every hand-over.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmark {

using SampleBlock = std::vector<float>;

// One queued block: the silence that goes before it, then its samples, both
// at `sample_rate` (0: the rate the queue began with).
struct QueuedBlock {
  std::uint64_t silence_before = 0;
  SampleBlock samples;
  std::uint32_t sample_rate = 0;
};

struct BlockQueueLimits {
  // The memory bound: samples waiting at most (a block that arrives at an
  // empty queue is always taken, however long).
  std::uint64_t max_samples = 0;
  // The consumer is woken once this many samples wait.
  std::uint64_t wake_samples = 1;
  // Packets are gathered until a block holds this many samples (silence
  // before a packet queues what was gathered first, as does the end).
  std::uint64_t min_block_samples = 1;
  // Blocks waiting at most.
  std::uint64_t slots = 1024;
};

// How much audio a source's queue holds while its disk does not take data.
inline constexpr std::uint32_t kQueueBoundSeconds = 300;

// The limits for a source at `sample_rate`: `bound_seconds` of audio, woken
// every tenth of a second, gathered into blocks of a hundredth of a second,
// with slots enough for the whole bound in such blocks plus one short block
// per tenth of a second (the shortest a gap before a block can be).
BlockQueueLimits block_queue_limits(std::uint32_t sample_rate,
                                    std::uint32_t bound_seconds = kQueueBoundSeconds) noexcept;

enum class SendResult {
  Queued,        // queued, or gathered to go with the next packets
  Dropped,       // over the memory bound: counted, and silence in its place
  ReceiverGone,  // nobody will ever read it
};

namespace detail {

class BlockQueueState {
 public:
  explicit BlockQueueState(BlockQueueLimits limits);
  BlockQueueState(const BlockQueueState&) = delete;
  BlockQueueState& operator=(const BlockQueueState&) = delete;

  // Producer side. Gathering may allocate (std::bad_alloc).
  SendResult push(SampleBlock&& samples, std::uint64_t silence_before);
  void change_rate(std::uint32_t from, std::uint32_t to) noexcept;
  bool receiver_present() const noexcept { return !receiver_gone_.load(std::memory_order_acquire); }
  void close() noexcept;

  // Consumer side.
  std::optional<QueuedBlock> pop();
  void receiver_gone() noexcept { receiver_gone_.store(true, std::memory_order_release); }
  std::uint64_t trailing_silence() const noexcept {
    return trailing_silence_.load(std::memory_order_acquire);
  }
  std::uint32_t trailing_rate() const noexcept {
    return trailing_rate_.load(std::memory_order_acquire);
  }
  bool closed() const noexcept { return closed_.load(std::memory_order_acquire); }
  std::uint64_t dropped_blocks() const noexcept {
    return dropped_blocks_.load(std::memory_order_acquire);
  }
  std::uint64_t dropped_samples() const noexcept {
    return dropped_samples_.load(std::memory_order_acquire);
  }

 private:
  SendResult publish() noexcept;
  void signal(bool wake) noexcept;

  const BlockQueueLimits limits_;
  std::unique_ptr<QueuedBlock[]> slots_;

  // Blocks published (written by the producer) and taken (by the consumer).
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> queued_samples_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> receiver_gone_{false};
  // Bit 0: the consumer is about to sleep or sleeps. The rest counts changes,
  // so that a sleep never starts on a word that changed since it was read.
  std::atomic<std::uint32_t> signal_{0};
  std::atomic<std::uint64_t> dropped_blocks_{0};
  std::atomic<std::uint64_t> dropped_samples_{0};
  std::atomic<std::uint64_t> trailing_silence_{0};
  std::atomic<std::uint32_t> trailing_rate_{0};

  // Producer only.
  std::uint64_t pending_silence_ = 0;   // owed to the next block, for drops
  SampleBlock gathered_;                // packets not yet queued
  std::uint64_t gathered_silence_ = 0;  // goes before them
  std::uint32_t rate_ = 0;              // of what is gathered and owed (0: the first)
};

}  // namespace detail

class BlockSender {
 public:
  explicit BlockSender(std::shared_ptr<detail::BlockQueueState> state) : state_(std::move(state)) {}
  BlockSender(BlockSender&&) noexcept = default;
  BlockSender& operator=(BlockSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BlockSender(const BlockSender&) = delete;
  BlockSender& operator=(const BlockSender&) = delete;
  ~BlockSender() { release(); }

  // Queues `silence_before` zeros and then `samples`. Never blocks; gathering
  // a short packet may allocate (std::bad_alloc).
  SendResult send(SampleBlock&& samples, std::uint64_t silence_before = 0) {
    return state_ ? state_->push(std::move(samples), silence_before) : SendResult::ReceiverGone;
  }

  // The blocks from here on are at `to` Hz, those before at `from`: what was
  // gathered and the silence owed for dropped blocks go first, at `from`.
  void change_rate(std::uint32_t from, std::uint32_t to) noexcept {
    if (state_) state_->change_rate(from, to);
  }

  // Blocks sent from here can still reach a receiver.
  bool open() const noexcept { return state_ && state_->receiver_present(); }

  // Ends the queue now rather than at destruction.
  void release() noexcept {
    if (state_) std::exchange(state_, nullptr)->close();
  }

 private:
  std::shared_ptr<detail::BlockQueueState> state_;
};

class BlockReceiver {
 public:
  explicit BlockReceiver(std::shared_ptr<detail::BlockQueueState> state)
      : state_(std::move(state)) {}
  BlockReceiver(BlockReceiver&&) noexcept = default;
  BlockReceiver& operator=(BlockReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BlockReceiver(const BlockReceiver&) = delete;
  BlockReceiver& operator=(const BlockReceiver&) = delete;
  ~BlockReceiver() { release(); }

  // Waits for the next block; nothing once the sender is gone and all is taken.
  std::optional<QueuedBlock> receive() { return state_ ? state_->pop() : std::nullopt; }

  // After the end: silence owed by blocks dropped after the last one queued.
  std::uint64_t trailing_silence() const noexcept {
    return state_ ? state_->trailing_silence() : 0;
  }
  // The rate of that silence, as sample_rate of a block says it.
  std::uint32_t trailing_rate() const noexcept { return state_ ? state_->trailing_rate() : 0; }
  // The sender has let go: what is queued is all there will be.
  bool sender_gone() const noexcept { return !state_ || state_->closed(); }
  // Blocks the memory bound dropped so far, and their samples.
  std::uint64_t dropped_blocks() const noexcept { return state_ ? state_->dropped_blocks() : 0; }
  std::uint64_t dropped_samples() const noexcept { return state_ ? state_->dropped_samples() : 0; }

  // Lets go: the sender's further blocks are refused.
  void release() noexcept {
    if (state_) std::exchange(state_, nullptr)->receiver_gone();
  }

 private:
  std::shared_ptr<detail::BlockQueueState> state_;
};

std::pair<BlockSender, BlockReceiver> make_block_queue(BlockQueueLimits limits);

}  // namespace quillmark
