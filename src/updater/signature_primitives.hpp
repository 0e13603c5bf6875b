#pragma once

#include <array>
#include <cstdint>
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

// Ed25519 (pure EdDSA) verification of `signature` over `message`.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& public_key);

// Strict standard base64 (RFC 4648, "=" padding required, nothing else
// around it), the same on every platform.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quillmark
