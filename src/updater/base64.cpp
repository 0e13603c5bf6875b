/*
 * Decodes padded base64 strictly, four characters at a time, through a 24-bit group that yields up
 * to three bytes. Empty text decodes to an empty vector, while a bad length, a foreign character
 * or misplaced padding gives nullopt.
 */
#include "updater/signature_primitives.hpp"

namespace quillmark {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding counts only at the end of the last group; an '=' anywhere else reaches sextet and is
    // refused.
    const std::size_t padding =
        last ? (text[at + 3] == '=' ? (text[at + 2] == '=' ? 2U : 1U) : 0U) : 0U;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int value = i < 4 - padding ? sextet(text[at + i]) : 0;
      if (value < 0) return std::nullopt;
      group = (group << 6U) | static_cast<std::uint32_t>(value);
    }
    // Bits below the last byte must be zero, or two texts would decode alike.
    if ((padding == 1 && (group & 0xFFU) != 0) || (padding == 2 && (group & 0xFFFFU) != 0))
      return std::nullopt;
    // "TQ==" gives 19 and 16, so the group is 0x4D0000 and one byte, 0x4D, comes out; "TR==" would
    // leave 0x4D1000 and was refused above.
    out.push_back(static_cast<std::uint8_t>(group >> 16U));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8U));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace quillmark
