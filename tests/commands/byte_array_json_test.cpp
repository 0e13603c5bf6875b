#include "commands/byte_array_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>
#include <vector>

namespace quillmark {
namespace {

TEST(ByteArrayJson, EmptyAndSmallArrays) {
  EXPECT_EQ(encode_byte_array({}), "[]");
  const std::vector<std::uint8_t> riff = {'R', 'I', 'F', 'F'};
  EXPECT_EQ(encode_byte_array(riff), "[82,73,70,70]");
  const std::vector<std::uint8_t> edges = {0, 9, 10, 99, 100, 255};
  EXPECT_EQ(encode_byte_array(edges), "[0,9,10,99,100,255]");
}

TEST(ByteArrayJson, EveryByteValueReadsBackAndSizeIsExact) {
  std::vector<std::uint8_t> bytes(256 * 3 + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = encode_byte_array(bytes);
  EXPECT_EQ(text.size(), encoded_byte_array_size(bytes));
  const auto parsed = nlohmann::json::parse(text);
  ASSERT_EQ(parsed.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(parsed[i].get<int>(), bytes[i]) << i;
}

}  // namespace
}  // namespace quillmark
