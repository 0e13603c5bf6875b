/*
 * Checks that decode_byte_array_json reverses encode_byte_array and refuses malformed or non-byte
 * text, and that looks_like_byte_array_json tells byte arrays from other JSON.
 */
#include "platform/shell/webkitgtk/byte_array_decoder.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "commands/byte_array_json.hpp"

namespace quillmark {
namespace {

TEST(ByteArrayDecoder, ReadsBackWhatTheEncoderWrites) {
  std::vector<std::uint8_t> all(256 * 3);
  // The uint8_t counter wraps from 255 to 0, so the 768 elements hold every byte value three
  // times.
  std::iota(all.begin(), all.end(), std::uint8_t{0});
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, all.size()}) {
    const std::span<const std::uint8_t> bytes(all.data(), size);
    const auto decoded = decode_byte_array_json(encode_byte_array(bytes));
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));
  }
}

TEST(ByteArrayDecoder, RefusesEverythingElse) {
  for (const char* text : {"", "[", "]", "[1,]", "[,1]", "[256]", "[1000]", "[01]", "[-1]",
                           "[1.0]", "[1 ]", "[ 1]", "[1,,2]", "{\"a\":1}", "[1]x", "\"[1]\"",
                           "[{\"id\":\"1\"}]", "[null]"}) {
    EXPECT_FALSE(decode_byte_array_json(text).has_value()) << text;
  }
  // An array of numbers counts as bytes; an array holding an object, or an empty one, does not.
  EXPECT_TRUE(looks_like_byte_array_json("[82,73]"));
  EXPECT_FALSE(looks_like_byte_array_json("[{\"id\":\"1\"}]"));
  EXPECT_FALSE(looks_like_byte_array_json("[]"));
}

}  // namespace
}  // namespace quillmark
