/*
 * Parses a compact JSON array of byte values strictly, in one pass over the text, while a separate
 * cheap check looks only at the opening characters.
 */
#include "platform/shell/webkitgtk/byte_array_decoder.hpp"

namespace quillmark {

std::optional<std::vector<std::uint8_t>> decode_byte_array_json(std::string_view json) {
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // Every element takes at least two characters ("0," ... "0]").
  bytes.reserve((json.size() - 1) / 2);
  const char* p = json.data() + 1;
  const char* const end = json.data() + json.size() - 1;  // at the ']'
  if (p == end) return bytes;
  while (true) {
    unsigned value = 0;
    const char* const start = p;
    // Stopping at three digits keeps the value at 999 or less, so it cannot overflow; in "1000"
    // the fourth digit is then refused by the comma test below.
    while (p < end && *p >= '0' && *p <= '9' && p - start < 3) {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    const auto digits = p - start;
    if (digits == 0 || value > 255 || (digits > 1 && *start == '0')) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value));
    if (p == end) return bytes;
    if (*p != ',') return std::nullopt;
    ++p;
  }
}

bool looks_like_byte_array_json(std::string_view json) {
  return json.size() >= 3 && json[0] == '[' && json[1] >= '0' && json[1] <= '9';
}

}  // namespace quillmark
