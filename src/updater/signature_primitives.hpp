#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillmark {

// The cryptography minisign signatures need, from a well-kept library:
// libsodium where it is packaged, libgcrypt for the Windows cross-build.

// False when the library could not start.
bool signature_primitives_ready();

// BLAKE2b with a 64-byte digest, the hash of minisign's prehashed form.
std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data);

// The same hash over data that arrives in pieces, so that a package is
// hashed as it downloads and never held whole.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given; the hasher is spent afterwards.
  std::array<std::uint8_t, 64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The longest message ed25519_verify can check: pure EdDSA needs the whole
// message at once, and some libraries bound its length.
std::size_t ed25519_message_limit();

// Ed25519 (pure EdDSA) verification of `signature` over `message`.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key);

// Strict standard base64 (RFC 4648, "=" padding required, nothing else
// around it), the same on every platform.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quillmark
