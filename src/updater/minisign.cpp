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
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";

// Splits a small text file into lines, accepting LF or CR LF and an optional
// final line break.
std::vector<std::string_view> lines_of(std::string_view text) {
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
  while ((at = comment.find(name, at)) != std::string_view::npos) {
    if (at == 0 || comment[at - 1] == '\t' || comment[at - 1] == ' ') {
      const std::string_view rest = comment.substr(at + name.size());
      return rest.substr(0, std::min(rest.find_first_of("\t "), rest.size()));
    }
    at += name.size();
  }
  return std::nullopt;
}

}  // namespace

expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  const std::string bad = std::string(kUpdaterKeyInvalid);
  const auto file = decode_base64(base64_file);
  if (!file) return unexpected(bad);
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return unexpected(bad);
  const auto raw = decode_base64(lines[1]);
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
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return unexpected(bad);
  }
  const auto sig = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) return unexpected(bad);

  MinisignSignature out;
  const std::uint8_t a = (*sig)[0];
  const std::uint8_t b = (*sig)[1];
  if (a == 'E' && b == 'd') {
    out.prehashed = false;
  } else if (a == 'E' && b == 'D') {
    out.prehashed = true;
  } else {
    return unexpected(std::string(kSignatureUnknownAlgorithm));
  }
  copy_into(out.key_id, sig->data() + 2);
  copy_into(out.signature, sig->data() + 10);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, global->data());
  return out;
}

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
  if (!signature_primitives_ready()) {
    return unexpected(std::string(kCryptoUnavailable));
  }
  if (sig.key_id != key.key_id) {
    return unexpected(std::string(kSignedWithOtherKey));
  }
  const bool matches = sig.prehashed ? ed25519_verify(sig.signature, blake2b_512(data), key.key)
                                     : ed25519_verify(sig.signature, data, key.key);
  if (!matches) return unexpected(std::string(kSignatureMismatch));
  // The trusted comment is only trustworthy once the global signature holds.
  return verify_minisign_comment(key, sig);
}

std::optional<std::int64_t> trusted_comment_timestamp(std::string_view comment) {
  const auto value = comment_field(comment, "timestamp:");
  if (!value || value->empty() ||
      value->find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return seconds;
}

std::optional<std::string_view> trusted_comment_file(std::string_view comment) {
  const auto value = comment_field(comment, "file:");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace quillmark
