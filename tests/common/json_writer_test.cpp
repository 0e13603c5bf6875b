#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quillmark {
namespace {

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

TEST(JsonNumbers, FloatsAreShortestAtTheirOwnPrecision) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0F, "0.0"},   {1.0F, "1.0"},     {0.1F, "0.1"},  // not 0.10000000149011612
      {0.5F, "0.5"},   {0.9523F, "0.9523"}, {1e-7F, "1e-07"},
      {-2.0F, "-2.0"}, {0.3F, "0.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.value;
}

TEST(JsonNumbers, DoublesRoundTrip) {
  EXPECT_EQ(number(0.0), "0.0");
  EXPECT_EQ(number(3.0), "3.0");
  EXPECT_EQ(number(0.1), "0.1");
  EXPECT_EQ(number(1.5e300), "1.5e+300");
  const double awkward = 2.0 / 3.0;
  EXPECT_EQ(std::stod(number(awkward)), awkward);
}

TEST(JsonNumbers, NonFiniteValuesCannotBeWrittenAsNumbers) {
  EXPECT_EQ(number(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonStrings, EscapesWhatJsonRequires) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
  EXPECT_EQ(json_string(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  EXPECT_EQ(json_string(std::string("nul\0byte", 8)), "\"nul\\u0000byte\"");
}

TEST(JsonStrings, KeepsValidUtf8AndReplacesInvalidBytes) {
  EXPECT_EQ(json_string("No audio — é ✓ 🎙"), "\"No audio — é ✓ 🎙\"");
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"\xFF", replacement},                                    // never valid
      {"a\xC3", "a" + replacement},                             // truncated sequence
      {"\xC0\xAF", replacement + replacement},                  // overlong '/'
      {"\xED\xA0\x80", replacement + replacement + replacement},  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // > U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.input), "\"" + c.expected + "\"");
}

TEST(JsonWriter, ObjectsAndArraysAreCompactAndKeepKeyOrder) {
  std::string out;
  JsonWriter(out)
      .begin_array()
      .begin_object()
      .key("id").value("1700000000000")
      .key("startedAt").value(std::uint64_t{1700000000000})
      .key("nested").begin_array().value(true).null().end_array()
      .end_object()
      .begin_object()
      .end_object()
      .end_array();
  EXPECT_EQ(out,
            R"([{"id":"1700000000000","startedAt":1700000000000,"nested":[true,null]},{}])");
}

}  // namespace
}  // namespace quillmark
