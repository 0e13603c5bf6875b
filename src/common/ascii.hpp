#pragma once

// ASCII-only case handling for protocol text (schemes, hosts, header names),
// which must not follow the user's locale.

#include <string>
#include <string_view>

namespace quillmark {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ascii_case_blind(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool starts_with_ascii_case_blind(std::string_view text,
                                            std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         equals_ascii_case_blind(text.substr(0, prefix.size()), prefix);
}

}  // namespace quillmark
