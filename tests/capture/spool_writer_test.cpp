#include "capture/spool_writer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::vector<float> read_spool(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.size() % 4, 0U);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);  // little-endian host
  return samples;
}

// Queues `total` samples of `value` in blocks as a capture would, then lets go.
void run_writer(const fs::path& path, std::uint32_t rate, std::size_t total, float value) {
  auto [sender, receiver] = make_block_queue();
  std::thread writer = start_spool_writer(std::move(receiver), path, rate);
  const std::size_t block = rate / 100;
  for (std::size_t sent = 0; sent < total; sent += block) {
    sender.send(SampleBlock(std::min(block, total - sent), value));
  }
  { BlockSender done = std::move(sender); }
  writer.join();
}

TEST(SpoolWriter, PassThroughWritesEverySampleThroughTheDcBlocker) {
  testing::TempDir dir;
  run_writer(dir.path() / "mic.f32", 16000, 1000, 0.5F);
  const auto samples = read_spool(dir.path() / "mic.f32");
  ASSERT_EQ(samples.size(), 1000U);
  EXPECT_EQ(samples[0], 0.5F);
  EXPECT_EQ(samples[1], 0.4975F);
  for (std::size_t i = 2; i < samples.size(); ++i) EXPECT_EQ(samples[i], 0.995F * samples[i - 1]);
}

TEST(SpoolWriter, ResampledLengths) {
  struct Case {
    std::uint32_t rate;
    std::size_t queued;
    std::size_t written;
  };
  testing::TempDir dir;
  for (const Case c : {Case{48000, 48000, 16000}, Case{8000, 4000, 8000}, Case{44100, 44100 * 2, 32000},
                       Case{48000, 0, 0}}) {
    const fs::path path = dir.path() / ("system-" + std::to_string(c.rate) + ".f32");
    run_writer(path, c.rate, c.queued, 0.1F);
    EXPECT_EQ(fs::file_size(path), 4 * c.written) << c.rate;
  }
}

TEST(SpoolWriter, HandsOffOncePerSecondAndWhenTheBufferFills) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  SpoolWriter writer(path, 16000);
  ASSERT_TRUE(writer.is_open());
  const std::vector<float> block(160, 0.25F);
  for (std::size_t j = 1; j <= 250; ++j) {
    writer.write_block(block);
    // The explicit hand-off after every 100th block; in between, the 8 KiB
    // buffer reaches the file each time a sample finds it full.
    const std::size_t handed = 16000 * (j / 100);
    const std::size_t since = 160 * j - handed;
    const std::size_t expected = handed + (since == 0 ? 0 : 2048 * ((since - 1) / 2048));
    ASSERT_EQ(fs::file_size(path), 4 * expected) << "after block " << j;
  }
  writer.finish();
  EXPECT_EQ(fs::file_size(path), 4U * 160U * 250U);
}

TEST(SpoolWriter, UncreatableFileEndsTheWriterAndDropsTheQueue) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "gone" / "mic.f32";
  auto [sender, receiver] = make_block_queue();
  std::thread writer = start_spool_writer(std::move(receiver), path, 48000);
  writer.join();  // ends by itself, with the sender still holding on
  EXPECT_FALSE(sender.send(SampleBlock(480, 0.1F)));
  EXPECT_FALSE(fs::exists(path));
}

TEST(SpoolWriter, EmptiesAnExistingFile) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "mic.f32";
  std::ofstream(path) << "left over from before";
  run_writer(path, 16000, 0, 0.0F);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0U);
}

}  // namespace
}  // namespace quillmark
