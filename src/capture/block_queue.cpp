#include "capture/block_queue.hpp"

#include <algorithm>
#include <limits>

#include "capture/futex.hpp"

namespace quillmark {
namespace {

constexpr std::uint64_t kWakesPerSecond = 10;
constexpr std::uint64_t kBlocksPerSecond = 100;
// Bit 0 of the signal word says the consumer sleeps or is about to; the bits above it are a change
// counter, which is why it steps by 2.
constexpr std::uint32_t kSleeping = 1;
constexpr std::uint32_t kChange = 2;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

// Zero arguments count as 1. For 48000 Hz and 10 seconds the four values are 480000, 4800, 480 and
// 10 * 110 + 2 = 1102; the lower bound of 1 matters for rates below 100.
BlockQueueLimits block_queue_limits(std::uint32_t sample_rate,
                                    std::uint32_t bound_seconds) noexcept {
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  const std::uint64_t seconds = bound_seconds == 0 ? 1 : bound_seconds;
  return {seconds * rate, std::max<std::uint64_t>(rate / kWakesPerSecond, 1),
          std::max<std::uint64_t>(rate / kBlocksPerSecond, 1),
          seconds * (kBlocksPerSecond + kWakesPerSecond) + 2};
}

namespace detail {

namespace {
// Slot indexes are taken modulo this count, so zero would divide by zero.
BlockQueueLimits with_a_slot(BlockQueueLimits limits) noexcept {
  limits.slots = std::max<std::uint64_t>(limits.slots, 1);
  return limits;
}
}  // namespace

BlockQueueState::BlockQueueState(BlockQueueLimits limits)
    : limits_(with_a_slot(limits)), slots_(std::make_unique<QueuedBlock[]>(limits_.slots)) {}

SendResult BlockQueueState::push(SampleBlock&& samples, std::uint64_t silence_before) {
  if (receiver_gone_.load(std::memory_order_acquire)) return SendResult::ReceiverGone;
  // Silence goes after what was gathered before it.
  SendResult result = SendResult::Queued;
  if (silence_before > 0 && !gathered_.empty()) result = publish();
  gathered_silence_ = saturating_add(gathered_silence_, silence_before);
  if (gathered_.empty()) {
    gathered_ = std::move(samples);
  } else {
    gathered_.insert(gathered_.end(), samples.begin(), samples.end());
  }
  if (gathered_.size() < limits_.min_block_samples) return result;
  const SendResult published = publish();
  // A drop in the first publish is reported even when the second one succeeds.
  return result == SendResult::Dropped ? result : published;
}

// Queues what was gathered, with the silence owed before it.
SendResult BlockQueueState::publish() noexcept {
  const std::uint64_t n = gathered_.size();
  if (n == 0 && gathered_silence_ == 0) return SendResult::Queued;
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  const std::uint64_t head = head_.load(std::memory_order_acquire);
  const bool empty = tail == head;
  const bool fits = tail - head < limits_.slots &&
                    (empty || saturating_add(queued_samples_.load(std::memory_order_relaxed), n) <=
                                  limits_.max_samples);
  if (!fits) {
    pending_silence_ =
        saturating_add(pending_silence_, saturating_add(std::exchange(gathered_silence_, 0), n));
    gathered_.clear();
    dropped_blocks_.fetch_add(1, std::memory_order_relaxed);
    dropped_samples_.fetch_add(n, std::memory_order_relaxed);
    return SendResult::Dropped;
  }
  QueuedBlock& slot = slots_[tail % limits_.slots];
  slot.silence_before =
      saturating_add(std::exchange(pending_silence_, 0), std::exchange(gathered_silence_, 0));
  slot.samples = std::exchange(gathered_, SampleBlock());
  slot.sample_rate = rate_;
  // Counted before it is published, so the consumer never takes away more
  // than was added.
  const std::uint64_t waiting = queued_samples_.fetch_add(n, std::memory_order_relaxed) + n;
  tail_.store(tail + 1, std::memory_order_seq_cst);
  signal(waiting >= limits_.wake_samples);
  return SendResult::Queued;
}

// What was gathered goes at the old rate, and so does the silence owed for
// dropped blocks, as a block of its own (a queue too full to take it owes
// that silence at the new rate instead, within a sample). Then an empty block
// tells of the new rate at once, whether or not a packet follows.
void BlockQueueState::change_rate(std::uint32_t from, std::uint32_t to) noexcept {
  if (receiver_gone_.load(std::memory_order_acquire)) return;
  rate_ = from;
  publish();
  if (pending_silence_ > 0) {
    gathered_silence_ = std::exchange(pending_silence_, 0);
    if (publish() == SendResult::Dropped) dropped_blocks_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (pending_silence_ > 0 && from > 0) {
    pending_silence_ = static_cast<std::uint64_t>(static_cast<double>(pending_silence_) *
                                                  static_cast<double>(to) / from);
  }
  rate_ = to;
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) < limits_.slots) {
    QueuedBlock& slot = slots_[tail % limits_.slots];
    slot.silence_before = std::exchange(pending_silence_, 0);
    slot.samples = SampleBlock();
    slot.sample_rate = rate_;
    tail_.store(tail + 1, std::memory_order_seq_cst);
    signal(true);
  }
}

void BlockQueueState::close() noexcept {
  if (!receiver_gone_.load(std::memory_order_acquire)) publish();
  trailing_silence_.store(pending_silence_, std::memory_order_relaxed);
  trailing_rate_.store(rate_, std::memory_order_relaxed);
  closed_.store(true, std::memory_order_seq_cst);
  signal(true);
}

// The producer half of the sleep protocol. Its store (tail or closed) comes
// before this read of the word in the single order of sequentially consistent
// operations, and so does the consumer's setting of the sleeping bit before
// its check: either the consumer sees the new block, or this sees the bit.
void BlockQueueState::signal(bool wake) noexcept {
  // The word changes even when no wake is due, so a consumer just about to wait on the old value
  // does not fall asleep.
  const std::uint32_t before = signal_.fetch_add(kChange, std::memory_order_seq_cst);
  if (wake && (before & kSleeping) != 0) {
    // With the bit cleared, further signals skip the futex call until the consumer prepares to
    // sleep again.
    signal_.fetch_and(~kSleeping, std::memory_order_relaxed);
    futex_wake_one(signal_);
  }
}

std::optional<QueuedBlock> BlockQueueState::pop() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  for (;;) {
    if (tail_.load(std::memory_order_acquire) != head) break;
    if (closed_.load(std::memory_order_acquire)) {
      // Everything published before the close is visible now.
      if (tail_.load(std::memory_order_acquire) != head) break;
      return std::nullopt;
    }
    std::uint32_t word = signal_.load(std::memory_order_relaxed);
    if ((word & kSleeping) == 0) {
      if (!signal_.compare_exchange_weak(word, word | kSleeping, std::memory_order_seq_cst)) {
        continue;
      }
      word |= kSleeping;
    }
    if (tail_.load(std::memory_order_seq_cst) != head || closed_.load(std::memory_order_seq_cst)) {
      continue;
    }
    futex_wait(signal_, word);
  }
  QueuedBlock& slot = slots_[head % limits_.slots];
  QueuedBlock block{slot.silence_before, std::move(slot.samples), slot.sample_rate};
  slot.samples = SampleBlock();
  const std::uint64_t n = block.samples.size();
  head_.store(head + 1, std::memory_order_release);
  queued_samples_.fetch_sub(n, std::memory_order_relaxed);
  return block;
}

}  // namespace detail

std::pair<BlockSender, BlockReceiver> make_block_queue(BlockQueueLimits limits) {
  auto state = std::make_shared<detail::BlockQueueState>(limits);
  return {BlockSender(state), BlockReceiver(state)};
}

}  // namespace quillmark
