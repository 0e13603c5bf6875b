/*
 * Reads minisign keys and signatures from their base64 form and checks package data against them,
 * with the data given whole, through a reader, or in pieces as it arrives. Before verifying, each
 * route goes through check_key, then tests the signature over the data or its BLAKE2b-512 hash and
 * ends in conclude, which verifies the signed comment too. The prehashed flag set by the parser
 * picks between data and hash. Legacy signatures need the data in memory, so
 * legacy_signed_max_bytes bounds them on each route. The readers of comment fields check no
 * signature: what they return counts only after verify_minisign_comment has passed.
 */
#include "updater/minisign.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/page_texts.hpp"
#include "updater/signature_primitives.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Unlike the trusted prefix, this one has no space at its end, so a file whose untrusted comment
// is empty still matches.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

// Splits a small text file into lines, accepting LF or CR LF and an optional
// final line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, whose bytes must outlive them. "a\n" gives one line, "a\n\n"
  // gives two, the second empty, and empty text gives none; the parsers count on this when they
  // compare the number of lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads exactly N bytes from `from`, so callers check the length of the decoded data first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value of the first field `name` ("timestamp:") of a trusted comment.
// A field starts the comment or follows white space ("xtimestamp:" is not
// it), and its value runs to the next tab or space.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  std::size_t at = 0;
  // The first match that starts a field wins; later fields of the same name are ignored. In
  // "xfile: file:a" the match at 1 follows an "x", so the search resumes at 6 and finds the field
  // at 7, with the value "a".
  while ((at = comment.find(name, at)) != std::string_view::npos) {
    if (at == 0 || comment[at - 1] == '\t' || comment[at - 1] == ' ') {
      const std::string_view rest = comment.substr(at + name.size());
      // Without a tab or space after it, the value runs to the end of the comment. It is empty
      // when the separator follows the name directly.
      return rest.substr(0, std::min(rest.find_first_of("\t "), rest.size()));
    }
    at += name.size();
  }
  return std::nullopt;
}

// "16 MiB", "60000 bytes".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20U;
  // The limit need not be a whole number of MiB, because ed25519_message_limit() can lower it;
  // such a value is given in bytes rather than rounded.
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

unexpected<std::string> legacy_too_large() {
  return unexpected(std::string(kLegacySignatureTooLargePrefix) +
                    size_text(legacy_signed_max_bytes()) + ", and this package is larger.");
}

// Comparing the key ids first lets a package signed with another key get its own message instead
// of a plain mismatch. Equal ids prove nothing about the data; the signature check has to do that.
expected<void, std::string> check_key(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (!signature_primitives_ready()) return unexpected(std::string(kCryptoUnavailable));
  if (sig.key_id != key.key_id) return unexpected(std::string(kSignedWithOtherKey));
  return {};
}

// The signature over the data, then the trusted comment: only a full
// success is one.
expected<void, std::string> conclude(const MinisignPublicKey& key, const MinisignSignature& sig,
                                     bool matches) {
  if (!matches) return unexpected(std::string(kSignatureMismatch));
  return verify_minisign_comment(key, sig);
}

// The whole data for a legacy signature, as long as it is within the limit.
expected<void, std::string> verify_legacy(const MinisignPublicKey& key,
                                          const MinisignSignature& sig, const ReadNext& read) {
  const std::uint64_t limit = legacy_signed_max_bytes();
  std::vector<std::uint8_t> data;
  std::array<std::uint8_t, 1U << 16U> buffer{};
  for (;;) {
    auto got = read(buffer);
    if (!got) return unexpected(std::move(got.error()));
    if (*got == 0) break;
    // Tested before the piece is added, so `data` never grows past the limit. Data of exactly the
    // limit is accepted, and one byte more is refused.
    if (data.size() + *got > limit) return legacy_too_large();
    data.insert(data.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return conclude(key, sig, ed25519_verify(sig.signature, data, key.key));
}

}  // namespace

std::uint64_t legacy_signed_max_bytes() {
  return std::min<std::uint64_t>(kLegacySignedMaxBytes, ed25519_message_limit());
}

// The key is checked before the first read, so a wrong key costs no reading. For a prehashed
// signature, memory use stays at one 64 KiB buffer whatever the size of the data.
expected<void, std::string> verify_minisign_stream(const MinisignPublicKey& key,
                                                   const MinisignSignature& sig,
                                                   const ReadNext& read) {
  if (auto usable = check_key(key, sig); !usable) return usable;
  if (!sig.prehashed) return verify_legacy(key, sig, read);
  Blake2b512 hash;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16U);
  for (;;) {
    auto got = read(buffer);
    if (!got) return unexpected(std::move(got.error()));
    if (*got == 0) break;
    // A read may fill only part of the buffer. The rest still holds bytes of an earlier piece,
    // which must not reach the hash.
    hash.update(std::span(buffer).first(*got));
  }
  // Here the signed message is the finished hash, not the data.
  return conclude(key, sig, ed25519_verify(sig.signature, hash.finish(), key.key));
}

// Both are kept as references, so the key and the signature must outlive this object.
MinisignStreamCheck::MinisignStreamCheck(const MinisignPublicKey& key,
                                         const MinisignSignature& signature)
    : key_(key), signature_(signature) {}

expected<void, std::string> MinisignStreamCheck::update(std::span<const std::uint8_t> data) {
  // Counted before the limit is tested, so finish also refuses the data if the caller carries on
  // after a refusal. Legacy pieces are only counted here, not kept.
  size_ += data.size();
  if (signature_.prehashed) {
    hash_.update(data);
  } else if (size_ > legacy_signed_max_bytes()) {
    return legacy_too_large();
  }
  return {};
}

// Call it after the last update. A prehashed signature is settled from the running hash and
// `read_again` is not called; for a legacy one, verify_legacy applies the limit again to the bytes
// it really reads.
expected<void, std::string> MinisignStreamCheck::finish(const ReadNext& read_again) {
  if (auto usable = check_key(key_, signature_); !usable) return usable;
  if (!signature_.prehashed) {
    // Refused before anything is read back.
    if (size_ > legacy_signed_max_bytes()) return legacy_too_large();
    return verify_legacy(key_, signature_, read_again);
  }
  return conclude(key_, signature_, ed25519_verify(signature_.signature, hash_.finish(), key_.key));
}

expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  const std::string bad = std::string(kUpdaterKeyInvalid);
  const auto file = decode_base64(base64_file);
  if (!file) return unexpected(bad);
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return unexpected(bad);
  const auto raw = decode_base64(lines[1]);
  // The decoded line is 42 bytes: two algorithm letters, the key id from byte 2 and the key from
  // byte 10. The length is tested before the letters are indexed and before copy_into reads.
  if (!raw || raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return unexpected(bad);
  }
  MinisignPublicKey key;
  copy_into(key.key_id, raw->data() + 2);
  copy_into(key.key, raw->data() + 10);
  return key;
}

expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file) {
  const std::string bad = std::string(kSignatureInvalid);
  const auto file = decode_base64(base64_file);
  if (!file) return unexpected(bad);
  const auto lines = lines_of(as_text(*file));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return unexpected(bad);
  }
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line decodes to 74 bytes: 2 letters, 8 of key id, 64 of signature. The global
  // signature is 64 bytes with no letters or id before it.
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) return unexpected(bad);

  MinisignSignature out;
  const std::uint8_t a = (*sig)[0];
  const std::uint8_t b = (*sig)[1];
  // Only the case of the second letter tells the forms apart: "Ed" signs the data itself, "ED" its
  // hash.
  if (a == 'E' && b == 'd') {
    out.prehashed = false;
  } else if (a == 'E' && b == 'D') {
    out.prehashed = true;
  } else {
    return unexpected(std::string(kSignatureUnknownAlgorithm));
  }
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  // Kept byte for byte after the prefix, because verify_minisign_comment rebuilds the signed
  // message from it; trimming or altering it would break the global signature.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, global->data());
  return out;
}

// Repeats the tests of check_key because callers can also use it alone, before there is any data.
expected<void, std::string> verify_minisign_comment(const MinisignPublicKey& key,
                                                    const MinisignSignature& sig) {
  if (!signature_primitives_ready()) {
    return unexpected(std::string(kCryptoUnavailable));
  }
  if (sig.key_id != key.key_id) {
    return unexpected(std::string(kSignedWithOtherKey));
  }
  // The global signature covers the signature bytes followed by the comment.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  // The order matters: 64 signature bytes, then the comment, so a comment of 10 characters makes a
  // message of 74 bytes. Including the signature ties the comment to this one package.
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (!ed25519_verify(sig.global_signature, signed_comment, key.key)) {
    return unexpected(std::string(kTrustedCommentMismatch));
  }
  return {};
}

expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                            const MinisignSignature& sig,
                                            std::span<const std::uint8_t> data) {
  if (auto usable = check_key(key, sig); !usable) return usable;
  if (!sig.prehashed && data.size() > legacy_signed_max_bytes()) return legacy_too_large();
  const bool matches = sig.prehashed ? ed25519_verify(sig.signature, blake2b_512(data), key.key)
                                     : ed25519_verify(sig.signature, data, key.key);
  // The trusted comment is only trustworthy once the global signature holds.
  return conclude(key, sig, matches);
}

std::optional<std::int64_t> trusted_comment_timestamp(std::string_view comment) {
  const auto value = comment_field(comment, "timestamp:");
  // Digits only: from_chars alone would also take a minus sign. The empty value needs its own
  // test, since a search in it finds no wrong character.
  if (!value || value->empty() ||
      value->find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  // A number too large for 64 signed bits, such as 9223372036854775808, sets `ec` and gives
  // nothing.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return seconds;
}

// The result is a view into `comment` and is valid only as long as its text. A field with an empty
// name counts as missing.
std::optional<std::string_view> trusted_comment_file(std::string_view comment) {
  const auto value = comment_field(comment, "file:");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace quillmark
