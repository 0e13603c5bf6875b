#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// A small compact JSON writer for command results. Keys come out in the order
// they are written, numbers in the shortest form that reads back to the same
// value at their own precision, and whole numbers keep a ".0".
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(bool b);
  JsonWriter& value(float f);
  JsonWriter& value(double d);
  JsonWriter& value(std::uint64_t n);
  JsonWriter& value(std::int64_t n);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& null();

 private:
  void before_value();

  std::string& out_;
  std::vector<bool> first_in_scope_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal. Bytes that are not valid UTF-8
// (text from the operating system can hold them) become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a float or double in shortest round-trip form, with ".0" on whole
// values. Non-finite values, which JSON cannot hold, are written as null.
void append_json_number(std::string& out, float value);
void append_json_number(std::string& out, double value);

std::string json_string(std::string_view text);

}  // namespace quillmark
