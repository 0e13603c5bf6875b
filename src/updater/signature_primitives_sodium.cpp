/*
 * Implements the signature primitives on libsodium, which must be started through
 * signature_primitives_ready first. Blake2b512 keeps the library's hash state by value, so nothing
 * beyond the State object needs releasing.
 */
#include <sodium.h>

#include <cstdint>
#include <memory>

#include "updater/signature_primitives.hpp"

namespace quillmark {

bool signature_primitives_ready() {
  // sodium_init returns 0 on first start, 1 when already started and -1 on failure, so both
  // non-negative results count as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  static_assert(crypto_generichash_BYTES_MAX == 64);
  std::array<std::uint8_t, 64> hash{};
  // The null key of length 0 selects plain, unkeyed BLAKE2b.
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return hash;
}

struct Blake2b512::State {
  crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
  // The digest length is part of BLAKE2b's parameters, so it must be the same 64 bytes that
  // finish() asks for; another length would give a different hash, not a shortened one.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const std::uint8_t> data) {
  crypto_generichash_update(&state_->hash, data.data(), data.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state_->hash, hash.data(), hash.size());
  return hash;
}

std::size_t ed25519_message_limit() {
  return SIZE_MAX;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace quillmark
