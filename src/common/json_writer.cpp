#include "common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quillmark {
namespace {

// Drops what JSON readers do not need from to_chars' exponent: "e+07" is
// written "e7" and "e-05" "e-5".
std::string_view tidy_exponent(char* begin, char* end) {
  char* e = std::find(begin, end, 'e');
  if (e == end) return {begin, static_cast<std::size_t>(end - begin)};
  char* from = e + 1;
  char* to = e + 1;
  if (*from == '+') ++from;
  if (*from == '-') *to++ = *from++;
  while (from + 1 < end && *from == '0') ++from;
  while (from < end) *to++ = *from++;
  return {begin, static_cast<std::size_t>(to - begin)};
}

// Whether a reader that parses the text as a double (JSON.parse does) and
// rounds that to the value's own precision gets the value back.
template <class Float>
bool reads_back(std::string_view text, Float value) {
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  return ec == std::errc() && end == text.data() + text.size() &&
         static_cast<Float>(parsed) == value;
}

// The shortest text that reads back to `value` at its own precision, with
// no "+" and no padding in the exponent, and a fractional part on a whole
// value: positional below 1e21, as JavaScript writes them (1e7 is
// "10000000.0"), and "1.0e21" style above.
template <class Float>
void append_floating(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  std::array<char, 64> buffer{};  // any float or double in shortest form, or a whole one below 1e21
  char* const first = buffer.data();
  char* const last = buffer.data() + buffer.size();
  const bool whole = value == std::trunc(value);
  if (whole && std::fabs(value) < Float(1e21)) {
    const auto [end, ec] = std::to_chars(first, last, value, std::chars_format::fixed);
    (void)ec;
    out.append(first, end);
    out += ".0";
    return;
  }
  auto [end, ec] = std::to_chars(first, last, value);
  (void)ec;
  std::string_view text = tidy_exponent(first, end);
  if (whole) {
    // Positional when that is no longer than the exponent form.
    const std::size_t e = std::min(text.find('e'), text.size());
    if (text.substr(0, e).find('.') == std::string_view::npos) {
      out.append(text.substr(0, e));
      out += ".0";
      out.append(text.substr(e));
      return;
    }
  }
  if constexpr (std::is_same_v<Float, float>) {
    // Read as a double and then narrowed, a float's shortest digits can land
    // on a neighbour; the double's shortest digits of the same value cannot.
    if (!reads_back(text, value)) {
      end = std::to_chars(first, last, static_cast<double>(value)).ptr;
      text = tidy_exponent(first, end);
    }
  }
  out += text;
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  const auto continuation = [&](std::size_t k) {
    return k < s.size() && (byte(k) & 0xC0U) == 0x80U;
  };
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void append_json_number(std::string& out, float value) {
  append_floating(out, value);
}
void append_json_number(std::string& out, double value) {
  append_floating(out, value);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_in_scope_.empty()) {
    if (!first_in_scope_.back()) out_ += ',';
    first_in_scope_.back() = false;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  first_in_scope_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  first_in_scope_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(float f) {
  before_value();
  append_json_number(out_, f);
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  before_value();
  append_json_number(out_, d);
  return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t n) {
  before_value();
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  (void)ec;
  out_.append(buffer.data(), end);
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t n) {
  before_value();
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n);
  (void)ec;
  out_.append(buffer.data(), end);
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace quillmark
