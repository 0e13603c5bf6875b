/*
 * Checks that byte results, whether backed by a file or by memory, are copied into a sealed
 * descriptor that its holder can read but not alter. Known bytes go in, the copy is attacked
 * through the descriptor, and the contents are read back. The source must come out untouched,
 * including the read position of its open file.
 */
#include "platform/shell/webkitgtk/page_bytes_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The second term changes every 2048 bytes. Without it the pattern would repeat every 256 bytes
  // and a block copied to the wrong place could go unnoticed: byte 0 is 0, byte 2048 is 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
  return bytes;
}

// Asks for one byte more than expected, so a copy that is too long shows up as a difference.
std::vector<std::uint8_t> read_back(int fd, std::size_t size) {
  std::vector<std::uint8_t> bytes(size + 1);
  const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// Every way of changing a file through a descriptor, as a web process
// holding the copy could try them: none may change the copy.
void expect_unchangeable(int fd, const std::vector<std::uint8_t>& bytes) {
  const std::uint8_t garbage[] = {0xff, 0xfe};
  EXPECT_LT(pwrite(fd, garbage, sizeof garbage, 0), 0);
  // Cutting an empty file to 0 changes nothing and would succeed, so it proves nothing there.
  if (!bytes.empty()) {
    EXPECT_NE(ftruncate(fd, 0), 0);
  }
  EXPECT_NE(ftruncate(fd, static_cast<off_t>(bytes.size() + 4096)), 0);
  EXPECT_NE(fallocate(fd, 0, 0, static_cast<off_t>(bytes.size() + 4096)), 0);
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // Reopening through /proc could give a fresh writable descriptor. The seals belong to the file
  // itself, so they must hold there too; a refused open is just as good.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const int reopened = open(link.c_str(), O_RDWR | O_CLOEXEC);
  if (reopened >= 0) {
    EXPECT_LT(pwrite(reopened, garbage, sizeof garbage, 0), 0);
    EXPECT_NE(ftruncate(reopened, static_cast<off_t>(bytes.size() + 1)), 0);
    close(reopened);
  }
  // Adding no seals at all fails only when sealing itself has been sealed.
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1) << "further seals are sealed too";
  EXPECT_EQ(read_back(fd, bytes.size()), bytes);
}

TEST(PageBytesCopy, IsASealedCopyOfTheFileOrTheMemory) {
  testing::TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3'000'017}}) {
    SCOPED_TRACE(size);
    const auto bytes = pattern(size);
    const fs::path file = dir.path() / ("meeting-" + std::to_string(size) + ".wav");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    chmod(file.c_str(), 0600);
    auto opened = ReadOnlyFile::open(file);
    ASSERT_TRUE(opened.has_value());
    // Someone else reading the same open file keeps their place.
    lseek(opened->descriptor(), 5, SEEK_SET);
    const ByteResult from_file(std::move(*opened));
    const ByteResult from_memory(bytes);
    for (const ByteResult* source : {&from_file, &from_memory}) {
      const int fd = sealed_copy(*source);
      ASSERT_GE(fd, 0);
      // Masked, so that seals beyond the required ones do not fail the test.
      EXPECT_EQ(fcntl(fd, F_GET_SEALS) & page_bytes::kSeals, page_bytes::kSeals);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      expect_unchangeable(fd, bytes);
      close(fd);
    }
    // Still 5, as set above: the copy must not move the offset shared by everyone using this open
    // file.
    EXPECT_EQ(lseek(from_file.file()->descriptor(), 0, SEEK_CUR), 5);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()),
              bytes);
  }
}

TEST(PageBytesCopy, FailsForAFileThatEndsEarly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "meeting.wav";
  const auto bytes = pattern(100'000);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Opened at full length and cut to half afterwards. The copy must fail as a whole rather than
  // deliver 50,000 bytes as if complete.
  const ByteResult result(*ReadOnlyFile::open(file));
  fs::resize_file(file, 50'000);
  EXPECT_EQ(sealed_copy(result), -1);
}

}  // namespace
}  // namespace quillmark
