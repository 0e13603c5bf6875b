#include "capture/block_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmark {
namespace {

TEST(BlockQueue, DeliversInOrderAcrossSegmentsThenEnds) {
  auto [sender, receiver] = make_block_queue();
  constexpr int kBlocks = 1000;  // many segments, so recycling is exercised
  std::thread producer([s = std::move(sender)]() mutable {
    for (int i = 0; i < kBlocks; ++i) {
      ASSERT_TRUE(s.send(SampleBlock(static_cast<std::size_t>(i % 7 + 1), static_cast<float>(i))));
    }
  });  // the sender is released when the thread's lambda is destroyed
  int expected = 0;
  while (auto block = receiver.receive()) {
    ASSERT_EQ(block->size(), static_cast<std::size_t>(expected % 7 + 1));
    ASSERT_EQ(block->front(), static_cast<float>(expected));
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kBlocks);
  EXPECT_FALSE(receiver.receive());  // stays ended
}

TEST(BlockQueue, EndsWithoutAnyBlock) {
  auto [sender, receiver] = make_block_queue();
  { auto gone = std::move(sender); }
  EXPECT_FALSE(receiver.receive());
}

TEST(BlockQueue, SenderDropsBlocksOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_block_queue();
  EXPECT_TRUE(sender.send(SampleBlock(4)));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(SampleBlock(4)));
}

}  // namespace
}  // namespace quillmark
