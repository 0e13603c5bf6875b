#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/signature_primitives.hpp"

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

// Legacy signatures ("Ed") cover the data itself, which must then be held in
// memory whole to be checked, so they are checked only for data up to this
// size (less where the cryptography library takes shorter messages only);
// larger data is refused with kLegacySignatureTooLargePrefix. Prehashed
// signatures have no such limit.
inline constexpr std::uint64_t kLegacySignedMaxBytes = std::uint64_t{16} << 20U;
std::uint64_t legacy_signed_max_bytes();

// Reads the next bytes of the data into `into`: how many, 0 at its end.
using ReadNext = std::function<expected<std::size_t, std::string>(std::span<std::uint8_t> into)>;

// verify_minisign over data read piece by piece, never held whole unless the
// signature is in the legacy form (and the data within its limit).
expected<void, std::string> verify_minisign_stream(const MinisignPublicKey& key,
                                                   const MinisignSignature& signature,
                                                   const ReadNext& read);

// verify_minisign over data that passes by once (a download), fed in pieces
// as they arrive. A prehashed signature is checked from the hash taken on
// the way. A legacy one needs the data whole: finish reads it again with
// `read_again`, and only when it is within the legacy limit.
class MinisignStreamCheck {
 public:
  MinisignStreamCheck(const MinisignPublicKey& key, const MinisignSignature& signature);

  // Takes the next piece. A legacy signature refuses data beyond its limit
  // as soon as the data grows past it, so a download can stop there.
  expected<void, std::string> update(std::span<const std::uint8_t> data);
  std::uint64_t size() const { return size_; }
  expected<void, std::string> finish(const ReadNext& read_again);

 private:
  const MinisignPublicKey& key_;
  const MinisignSignature& signature_;
  Blake2b512 hash_;
  std::uint64_t size_ = 0;
};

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
