/*
 * Joins four zero-padded eight-digit hex draws from one random device, so a small draw like 0x2a
 * still adds "0000002a".
 */
#include "platform/shell/webkitgtk/unguessable_token.hpp"

#include <array>
#include <cstdio>
#include <random>

namespace quillmark {

std::string unguessable_token() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", source());
    token += hex.data();
  }
  return token;
}

}  // namespace quillmark
