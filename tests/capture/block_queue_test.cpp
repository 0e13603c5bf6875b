#include "capture/block_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillmark {
namespace {

using namespace std::chrono_literals;

constexpr BlockQueueLimits kRoomy{1'000'000, 1};

// Across threads, many times round the ring: the blocks that get in arrive
// in order, and every sample of silence and of every dropped block arrives as
// silence, so the receiver's count of samples equals the sender's.
TEST(BlockQueue, DeliversInOrderAndAccountsForEverySample) {
  auto [sender, receiver] = make_block_queue({2000, 300});
  constexpr int kBlocks = 20000;
  std::uint64_t sent_samples = 0;
  int queued = 0;
  std::thread producer([&, s = std::move(sender)]() mutable {
    for (int i = 0; i < kBlocks; ++i) {
      const auto size = static_cast<std::size_t>(i % 7 + 1);
      const auto silence = static_cast<std::uint64_t>(i % 3);
      sent_samples += silence + size;
      if (s.send(SampleBlock(size, static_cast<float>(i)), silence) == SendResult::Queued) ++queued;
      if (i % 64 == 0) std::this_thread::yield();
    }
  });  // the sender is released when the thread's lambda is destroyed
  int received = 0;
  float last = -1.0F;
  std::uint64_t received_samples = 0;
  while (auto block = receiver.receive()) {
    ASSERT_GT(block->samples.front(), last);
    last = block->samples.front();
    ASSERT_EQ(block->samples.size(), static_cast<std::size_t>(static_cast<int>(last) % 7 + 1));
    received_samples += block->silence_before + block->samples.size();
    ++received;
  }
  producer.join();
  EXPECT_EQ(received, queued);
  EXPECT_EQ(received_samples + receiver.trailing_silence(), sent_samples);
  EXPECT_EQ(receiver.dropped_blocks(), static_cast<std::uint64_t>(kBlocks - queued));
  EXPECT_FALSE(receiver.receive());  // stays ended
}

TEST(BlockQueue, EndsWithoutAnyBlock) {
  auto [sender, receiver] = make_block_queue(kRoomy);
  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.receive());
  EXPECT_EQ(receiver.trailing_silence(), 0U);
}

TEST(BlockQueue, SenderIsRefusedOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_block_queue(kRoomy);
  EXPECT_EQ(sender.send(SampleBlock(4)), SendResult::Queued);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(sender.send(SampleBlock(4)), SendResult::ReceiverGone);
}

// Past the memory bound blocks are dropped and counted, and their length
// reaches the receiver as silence before the next block that gets in, or
// after the last one: the time base is kept sample for sample.
TEST(BlockQueue, DropsPastTheBoundBecomeSilenceInPlace) {
  auto [sender, receiver] = make_block_queue({1000, 1});
  EXPECT_EQ(sender.send(SampleBlock(600, 1.0F), 5), SendResult::Queued);
  EXPECT_EQ(sender.send(SampleBlock(400, 2.0F)), SendResult::Queued);     // exactly at the bound
  EXPECT_EQ(sender.send(SampleBlock(10, 3.0F), 7), SendResult::Dropped);  // 7 + 10 owed
  EXPECT_EQ(sender.send(SampleBlock(20, 4.0F)), SendResult::Dropped);     // 20 more

  auto first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->silence_before, 5U);
  EXPECT_EQ(sender.send(SampleBlock(500, 5.0F), 3), SendResult::Queued);  // room again
  EXPECT_EQ(sender.send(SampleBlock(600, 6.0F)), SendResult::Dropped);
  sender.release();

  auto second = receiver.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->samples.front(), 2.0F);
  EXPECT_EQ(second->silence_before, 0U);
  auto third = receiver.receive();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->samples, SampleBlock(500, 5.0F));
  EXPECT_EQ(third->silence_before, 7U + 10U + 20U + 3U);
  EXPECT_FALSE(receiver.receive());
  EXPECT_EQ(receiver.trailing_silence(), 600U);
  EXPECT_EQ(receiver.dropped_blocks(), 3U);
}

TEST(BlockQueue, ABlockLongerThanTheBoundGetsIntoAnEmptyQueue) {
  auto [sender, receiver] = make_block_queue({100, 1});
  EXPECT_EQ(sender.send(SampleBlock(5000)), SendResult::Queued);
  EXPECT_EQ(sender.send(SampleBlock(1)), SendResult::Dropped);
  EXPECT_EQ(receiver.receive()->samples.size(), 5000U);
  EXPECT_EQ(sender.send(SampleBlock(1)), SendResult::Queued);
}

TEST(BlockQueue, LimitsAreFourSecondsWokenTenTimesASecond) {
  const BlockQueueLimits limits = block_queue_limits(48000);
  EXPECT_EQ(limits.max_samples, 192000U);
  EXPECT_EQ(limits.wake_samples, 4800U);
}

// The receiver sleeps until a wake amount is waiting: blocks below it stay
// queued (nothing is lost), and the end wakes it whatever is waiting.
TEST(BlockQueue, TheReceiverWakesAtTheWakeAmountOrTheEnd) {
  auto [sender, receiver] = make_block_queue({1'000'000, 100});
  std::atomic<std::uint64_t> received{0};
  std::thread consumer([&received, r = std::move(receiver)]() mutable {
    while (auto block = r.receive()) received.fetch_add(block->samples.size());
  });
  std::uint64_t sent = 0;
  auto send = [&](std::size_t n) {
    ASSERT_EQ(sender.send(SampleBlock(n)), SendResult::Queued);
    sent += n;
  };
  for (int round = 0; round < 50; ++round) {
    // Two blocks that together reach the wake amount: both arrive. A
    // receiver still awake may take the first before the second is sent;
    // the second alone then waits below the amount, as it should, until
    // more audio brings the waiting samples to the amount again.
    send(60);
    send(40);
    auto last_change = std::chrono::steady_clock::now();
    std::uint64_t seen = received.load();
    while (received.load() < sent) {
      if (received.load() != seen) {
        seen = received.load();
        last_change = std::chrono::steady_clock::now();
      } else if (sent - seen < 100 && std::chrono::steady_clock::now() - last_change > 50ms) {
        send(60);
        last_change = std::chrono::steady_clock::now();
      }
      std::this_thread::yield();
    }
  }
  send(1);           // below the amount...
  sender.release();  // ...but the end wakes it
  consumer.join();
  EXPECT_EQ(received.load(), sent);
}

}  // namespace
}  // namespace quillmark
