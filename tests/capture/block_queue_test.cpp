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

// A change of rate: the silence owed for a dropped block, and what was
// gathered, go at the old rate; a block of the new rate's own says so at
// once; the rest carries the new rate, and so does silence owed at the end.
TEST(BlockQueue, ARateChangeSeparatesTheOldRatesBlocksFromTheNew) {
  struct Seen {
    std::uint64_t silence;
    std::size_t samples;
    std::uint32_t rate;
    bool operator==(const Seen&) const = default;
  };
  auto [sender, receiver] = make_block_queue({100, 1, 50, 8});
  const auto take = [&receiver = receiver](int count) {
    std::vector<Seen> seen;
    for (int i = 0; i < count; ++i) {
      const auto block = receiver.receive();
      if (!block) break;
      seen.push_back({block->silence_before, block->samples.size(), block->sample_rate});
    }
    return seen;
  };
  EXPECT_EQ(sender.send(SampleBlock(60)), SendResult::Queued);
  EXPECT_EQ(sender.send(SampleBlock(60)), SendResult::Dropped);  // over the bound of 100
  sender.change_rate(16000, 48000);
  EXPECT_EQ(take(3), (std::vector<Seen>{{0, 60, 0}, {60, 0, 16000}, {0, 0, 48000}}));
  EXPECT_EQ(sender.send(SampleBlock(20)), SendResult::Queued);  // gathered, not yet queued
  sender.change_rate(48000, 44100);
  EXPECT_EQ(take(2), (std::vector<Seen>{{0, 20, 48000}, {0, 0, 44100}}));
  EXPECT_EQ(sender.send(SampleBlock(60)), SendResult::Queued);
  EXPECT_EQ(sender.send(SampleBlock(60)), SendResult::Dropped);
  EXPECT_TRUE(sender.open());
  sender.release();
  EXPECT_EQ(take(2), (std::vector<Seen>{{0, 60, 44100}}));
  EXPECT_EQ(receiver.trailing_silence(), 60U);
  EXPECT_EQ(receiver.trailing_rate(), 44100U);
  EXPECT_EQ(receiver.dropped_blocks(), 2U);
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

TEST(BlockQueue, LimitsAreFiveMinutesInBlocksOfAHundredthWokenTenTimesASecond) {
  const BlockQueueLimits limits = block_queue_limits(48000);
  EXPECT_EQ(limits.max_samples, 300U * 48000U);
  EXPECT_EQ(limits.wake_samples, 4800U);
  EXPECT_EQ(limits.min_block_samples, 480U);
  EXPECT_EQ(block_queue_limits(16000, 4).max_samples, 64000U);
}

// Five minutes of two-millisecond packets at 48 kHz, with nobody reading (a
// disk that does not answer): every one is kept, because packets are
// gathered into blocks and the memory bound, not the count of blocks, is what
// runs out. The first packet past the bound is dropped, and its length and
// that of every packet dropped after it reach the receiver as silence.
TEST(BlockQueue, FiveMinutesOfSmallPacketsFitAndOnlyWhatIsPastTheBoundIsDropped) {
  const BlockQueueLimits limits = block_queue_limits(48000);
  auto [sender, receiver] = make_block_queue(limits);
  constexpr std::size_t kPacket = 96;
  const std::size_t packets = limits.max_samples / kPacket;
  for (std::size_t i = 0; i < packets + 5000; ++i) {
    // Past the bound every fifth packet completes a block that does not fit.
    const bool drops = i >= packets && (i - packets) % 5 == 4;
    ASSERT_EQ(sender.send(SampleBlock(kPacket, 0.5F)) == SendResult::Dropped, drops) << i;
  }
  sender.release();
  std::uint64_t samples = 0;
  std::uint64_t silence = 0;
  while (auto block = receiver.receive()) {
    ASSERT_GE(block->samples.size(), limits.min_block_samples);
    samples += block->samples.size();
    silence += block->silence_before;
  }
  silence += receiver.trailing_silence();
  EXPECT_EQ(samples, limits.max_samples);  // five minutes, to the sample
  EXPECT_EQ(samples + silence, (packets + 5000) * kPacket);
  EXPECT_EQ(receiver.dropped_samples(), silence);
}

// Packets shorter than the minimum block wait for the next ones; silence
// before a packet sends what was gathered first, and the end sends the rest.
TEST(BlockQueue, ShortPacketsAreGatheredAndSilenceKeepsItsPlace) {
  auto [sender, receiver] = make_block_queue({1000, 1, 10, 16});
  sender.send(SampleBlock(4, 1.0F));
  sender.send(SampleBlock(4, 2.0F));
  sender.send(SampleBlock(4, 3.0F));  // 12: a block
  sender.send(SampleBlock(3, 4.0F));
  sender.send(SampleBlock(2, 5.0F), 7);  // the 3 go alone, then 7 zeros before these
  sender.send(SampleBlock(20, 6.0F));
  sender.send(SampleBlock(1, 7.0F));
  sender.release();  // the last one goes at the end
  struct Expected {
    std::uint64_t silence;
    SampleBlock samples;
  };
  SampleBlock fourth(2, 5.0F);
  fourth.insert(fourth.end(), 20, 6.0F);
  const Expected expected[] = {
      {0, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}}, {0, {4, 4, 4}}, {7, fourth}, {0, {7}}};
  for (const Expected& e : expected) {
    auto block = receiver.receive();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->silence_before, e.silence);
    EXPECT_EQ(block->samples, e.samples);
  }
  EXPECT_FALSE(receiver.receive());
}

// The receiver sleeps until a wake amount is waiting: blocks below it stay
// queued (nothing is lost), and the end wakes it whatever is waiting.
TEST(BlockQueue, TheReceiverWakesAtTheWakeAmountOrTheEnd) {
  auto queue = make_block_queue({1'000'000, 100});
  auto& sender = queue.first;
  std::atomic<std::uint64_t> received{0};
  std::thread consumer([&received, r = std::move(queue.second)]() mutable {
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
