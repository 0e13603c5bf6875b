#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// A minisign (Ed25519) public key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file, read but not yet checked.
struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Reads a public key given the way the settings store it: the base64 of the
// whole key file (an untrusted comment line, then the base64 key line).
expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);

// Reads a signature given the way update manifests carry it: the base64 of
// the whole four-line signature file.
expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file);

// Checks `data` against `signature` made by `key`: the key id, the signature
// over the data (legacy or prehashed), and the global signature that binds
// the trusted comment. Only a full success returns a value.
expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                            const MinisignSignature& signature,
                                            std::span<const std::uint8_t> data);

// The part of verify_minisign that needs no data: the key id and the global
// signature. Once it holds, the trusted comment is the signer's own, so what
// it says can be acted on before a package is even downloaded.
expected<void, std::string> verify_minisign_comment(const MinisignPublicKey& key,
                                                    const MinisignSignature& signature);

// The signing time minisign writes into the trusted comment by default
// ("timestamp:1718000000\tfile:..."), in seconds since the Unix epoch.
std::optional<std::int64_t> trusted_comment_timestamp(std::string_view trusted_comment);

// The name of the signed file, which minisign's default trusted comment
// carries after "file:" ("timestamp:1718000000\tfile:quillmark_0.7.0_amd64.deb\thashed").
// The name ends at a tab or a space: a comment written by hand may separate
// its fields with either.
std::optional<std::string_view> trusted_comment_file(std::string_view trusted_comment);

}  // namespace quillmark
