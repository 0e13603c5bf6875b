#include <sodium.h>

#include "updater/signature_primitives.hpp"

namespace quillmark {

bool signature_primitives_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace quillmark
