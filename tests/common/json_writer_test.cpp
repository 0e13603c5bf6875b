/*
 * Checks the JSON writer at three levels: the text of single numbers, the escaping of strings, and
 * whole documents built through chained calls. Numbers are compared with fixed texts and also read
 * back, to show that the short text loses nothing. Strings are checked for the escapes JSON
 * demands and for what happens to invalid UTF-8.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quillmark {
namespace {

// Separate float and double overloads keep a float from being widened on the way to the writer,
// which would give it a double's digits.
std::string number(float value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

std::string number(double value) {
  std::string out;
  append_json_number(out, value);
  return out;
}

// Every form the writer uses, and what a JavaScript reader makes of it:
// JSON.parse gives the nearest double, and a 32-bit value is that double
// rounded to float (Math.fround).
template <class Float>
Float as_javascript_reads(const std::string& text) {
  // Parses to double first and narrows afterwards, because those are the two roundings a reader in
  // JavaScript performs; strtof would round only once.
  return static_cast<Float>(std::strtod(text.c_str(), nullptr));
}

TEST(JsonNumbers, ShortestAtTheirOwnPrecisionInJavaScriptsForm) {
  struct FloatCase {
    float value;
    const char* text;
  };
  // Whole numbers keep a ".0", and zero keeps its sign. 1e7 is still written out in full, while
  // 1e-4 already takes an exponent.
  const FloatCase floats[] = {
      {0.0F, "0.0"},
      {-0.0F, "-0.0"},
      {1.0F, "1.0"},
      {0.1F, "0.1"},  // not 0.10000000149011612
      {0.5F, "0.5"},
      {0.9523F, "0.9523"},
      {0.3F, "0.3"},
      {-2.0F, "-2.0"},
      {1e-7F, "1e-7"},
      {1e-4F, "1e-4"},
      {3.0517578e-5F, "3.0517578e-5"},
      {1e7F, "10000000.0"},
      {16777216.0F, "16777216.0"},
      {1e30F, "1.0e30"},
      {3.4028235e38F, "3.4028235e38"},
  };
  for (const auto& c : floats) EXPECT_EQ(number(c.value), c.text) << c.value;
  struct DoubleCase {
    double value;
    const char* text;
  };
  const DoubleCase doubles[] = {
      {0.0, "0.0"},        {3.0, "3.0"},         {0.1, "0.1"},       {2.5e-9, "2.5e-9"},
      {1e7, "10000000.0"}, {1.5e300, "1.5e300"}, {1e300, "1.0e300"}, {123456.789, "123456.789"},
  };
  for (const auto& c : doubles) EXPECT_EQ(number(c.value), c.text) << c.value;
}

TEST(JsonNumbers, JavaScriptReadsEveryLevelBackExactly) {
  // Each bucket edge of the level meter and mixdown histogram, its float
  // neighbours, and a sweep across the exponent range.
  std::vector<float> values;
  // At k = 0 the lower neighbour is 0 itself and the upper one is the smallest subnormal float.
  for (int k = 0; k <= 1000; ++k) {
    const float edge = static_cast<float>(k) / 1000.0F;
    values.insert(values.end(), {edge, std::nextafter(edge, 0.0F), std::nextafter(edge, 2.0F)});
  }
  for (float v = 1e-38F; v < 1e38F; v *= 1.37F) values.push_back(v);
  for (const float v : values) {
    const std::string text = number(v);
    EXPECT_EQ(as_javascript_reads<float>(text), v) << text;
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
    // Exponents carry no leading zero: 1e-7, not the 1e-07 that printf would give.
    EXPECT_EQ(text.find("e0"), std::string::npos) << text;
    EXPECT_EQ(text.find("e-0"), std::string::npos) << text;
  }
  for (double v = 1e-300; v < 1e300; v *= 3.7) EXPECT_EQ(as_javascript_reads<double>(number(v)), v);
  const double awkward = 2.0 / 3.0;
  EXPECT_EQ(as_javascript_reads<double>(number(awkward)), awkward);
}

// JSON has no notation for NaN or infinity, so null stands in and the document stays parseable.
TEST(JsonNumbers, NonFiniteValuesCannotBeWrittenAsNumbers) {
  EXPECT_EQ(number(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonStrings, EscapesWhatJsonRequires) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
  EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  // The explicit length is needed, since a string built from the bare literal would end at the
  // NUL.
  EXPECT_EQ(json_string(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"");
}

TEST(JsonStrings, KeepsValidUtf8AndReplacesInvalidBytes) {
  EXPECT_EQ(json_string("No audio — é ✓ 🎙"), "\"No audio — é ✓ 🎙\"");
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Each byte that cannot be part of a valid sequence gets its own replacement, so the two bytes
  // C0 AF give two and the four bytes F4 90 80 80 give four.
  const Case cases[] = {
      {"\xFF", replacement},                                      // never valid
      {"a\xC3", "a" + replacement},                               // truncated sequence
      {"\xC0\xAF", replacement + replacement},                    // overlong '/'
      {"\xED\xA0\x80", replacement + replacement + replacement},  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.input), "\"" + c.expected + "\"");
}

// The same digits appear quoted as a string and bare as an integer, and the integer gets no ".0".
// The writer places the commas itself, also after a nested array and between objects.
TEST(JsonWriter, ObjectsAndArraysAreCompactAndKeepKeyOrder) {
  std::string out;
  JsonWriter(out)
      .begin_array()
      .begin_object()
      .key("id")
      .value("1700000000000")
      .key("startedAt")
      .value(std::uint64_t{1700000000000})
      .key("nested")
      .begin_array()
      .value(true)
      .null()
      .end_array()
      .end_object()
      .begin_object()
      .end_object()
      .end_array();
  EXPECT_EQ(out, R"([{"id":"1700000000000","startedAt":1700000000000,"nested":[true,null]},{}])");
}

}  // namespace
}  // namespace quillmark
