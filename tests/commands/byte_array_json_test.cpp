/*
 * Pins the text form of byte arrays: decimal numbers in a JSON array without spaces. The one-shot
 * encoder is checked first, against literal texts and a JSON parser, and then serves as the
 * reference for the streamed form, which draws its bytes from memory or from an open file. The
 * last test cuts a file short after opening it and expects an error along with an array that is
 * still closed.
 */
#include "commands/byte_array_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

#include "common/page_texts.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

TEST(ByteArrayJson, EmptyAndSmallArrays) {
  EXPECT_EQ(encode_byte_array({}), "[]");
  const std::vector<std::uint8_t> riff = {'R', 'I', 'F', 'F'};
  EXPECT_EQ(encode_byte_array(riff), "[82,73,70,70]");
  // The values sit on both sides of each change in digit count: 9 to 10 and 99 to 100, plus both
  // ends of the byte range.
  const std::vector<std::uint8_t> edges = {0, 9, 10, 99, 100, 255};
  EXPECT_EQ(encode_byte_array(edges), "[0,9,10,99,100,255]");
}

TEST(ByteArrayJson, EveryByteValueReadsBackAndSizeIsExact) {
  std::vector<std::uint8_t> bytes(256 * 3 + 1);
  // Since 7 is odd, any 256 consecutive indexes give every byte value once; 769 bytes make three
  // full rounds and one byte more.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = encode_byte_array(bytes);
  EXPECT_EQ(text.size(), encoded_byte_array_size(bytes));
  const auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(parsed[i].get<int>(), bytes[i]) << i;
}

// Joins the pieces in the order they arrive. Even an empty array must deliver at least one piece,
// because its brackets are text too.
std::string streamed(const ByteResult& bytes, expected<void, std::string>* outcome = nullptr) {
  std::string text;
  std::size_t pieces = 0;
  const auto read = stream_byte_array(bytes, [&](std::string_view piece) {
    text += piece;
    ++pieces;
  });
  if (outcome != nullptr) *outcome = read;
  EXPECT_GE(pieces, 1U);
  return text;
}

TEST(ByteArrayJson, StreamedFromMemoryOrFileItIsTheSameText) {
  // Past two pieces of a mebibyte, so that the pieces are joined twice.
  std::vector<std::uint8_t> bytes((5U << 20U) / 2 + 7);
  // Without the i / 977 term the pattern would repeat every 256 bytes, and so look the same at
  // each mebibyte. With it, index 0 holds 0 but index 1048576 holds 49 (1073 modulo 256), so a
  // repeated or swapped piece changes the text.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 977);
  const std::string whole = encode_byte_array(bytes);
  EXPECT_EQ(streamed(ByteResult(bytes)), whole);

  testing::TempDir dir;
  const auto path = dir.path() / "bytes";
  // The unnamed stream closes at the end of this statement, so the bytes are in the file before it
  // is opened for reading.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(streamed(ByteResult(std::move(*file))), whole);
  EXPECT_EQ(streamed(ByteResult(std::vector<std::uint8_t>{})), "[]");
  EXPECT_EQ(streamed(ByteResult(std::vector<std::uint8_t>{0, 255})), "[0,255]");
}

TEST(ByteArrayJson, AFileThatShrinksEndsTheArrayAndSaysSo) {
  testing::TempDir dir;
  const auto path = dir.path() / "bytes";
  std::ofstream(path, std::ios::binary) << std::string(3U << 20U, 'A');
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file.has_value());
  // The cut has to follow the open, so that the file ends earlier than it did when it was opened.
  std::filesystem::resize_file(path, 1U << 20U);  // one piece left of three
  expected<void, std::string> outcome;
  const std::string text = streamed(ByteResult(std::move(*file)), &outcome);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), kAnswerFileShrank);
  const auto parsed = nlohmann::json::parse(text);  // still one whole JSON array
  EXPECT_EQ(parsed.size(), 1U << 20U);
}

}  // namespace
}  // namespace quillmark
