/*
 * Decides what a window does with an address it is asked to load: keep it, hand it to the
 * LinkOpener or drop it. split_url cuts the text into scheme, host and query, judge_navigation
 * turns these into a verdict, and allow_navigation carries the verdict out. may_be_frame_content
 * answers a separate question from the same parts and opens nothing. No state is kept between
 * calls.
 */
#include "app/navigation_policy.hpp"

#include <string>

namespace quillmark {
namespace {

constexpr std::string_view kSignInKey = "desktop-sign-in";

// Changes A to Z only, whatever the locale; other bytes, including those of UTF-8 text, pass
// through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The -1 for a non-digit lets form_decode test both characters before it combines them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding of one name: '+' is a space,
// "%XX" a byte; a '%' without two hex digits after it stands for itself.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // For "%2D" this is 2 * 16 + 13 = 45, a hyphen, so "desktop%2Dsign-in" decodes to the
      // sign-in key.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

// Gives nullopt unless the text starts with a letter-led scheme and a colon, so a relative address
// is not accepted. The host stays empty when no "//" follows the scheme, as in "mailto:".
std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const char first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return std::nullopt;
  for (const char c : scheme) {
    if (!is_scheme_char(c)) return std::nullopt;
  }

  UrlParts parts{scheme, {}, {}};
  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first: a '?' after '#' belongs to the fragment and must not start a query.
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    // Colons inside brackets are part of an IPv6 address, so "[::1]:8080" must be cut after the
    // bracket, not at its first colon.
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      parts.host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    } else {
      parts.host = authority.substr(0, authority.find(':'));
    }
  }
  return parts;
}

bool has_sign_in_key(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would yield the whole query
    // again and never end the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Without '=' the whole piece is the key, so a bare "desktop-sign-in" counts too. The value is
    // not looked at.
    const std::string_view key = piece.substr(0, piece.find('='));
    // Cheap reject before decoding: escapes only ever shorten a key.
    if (key.size() < kSignInKey.size()) continue;
    if (form_decode(key) == kSignInKey) return true;
  }
  return false;
}

// Drops the port the way split_url does, so both sides of a host comparison have the same form:
// "example.org:8443" becomes "example.org". Ports therefore play no part in the verdict.
std::string_view hosted_host_name(std::string_view hosted_host) {
  if (hosted_host.starts_with('[')) {
    const std::size_t close = hosted_host.find(']');
    return close == std::string_view::npos ? hosted_host : hosted_host.substr(0, close + 1);
  }
  return hosted_host.substr(0, hosted_host.find(':'));
}

NavigationVerdict judge_navigation(std::string_view url, std::string_view hosted_host) {
  const auto parts = split_url(url);
  if (!parts) return NavigationVerdict::Cancel;
  const bool https = equals_ascii_case_blind(parts->scheme, "https");
  // All three conditions must hold to stay. An https address that misses one falls through to
  // OpenOutside, and so does plain http to the hosted host.
  if (https && !parts->host.empty() &&
      equals_ascii_case_blind(parts->host, hosted_host_name(hosted_host)) &&
      !has_sign_in_key(parts->query)) {
    return NavigationVerdict::Stay;
  }
  if (https || equals_ascii_case_blind(parts->scheme, "http") ||
      equals_ascii_case_blind(parts->scheme, "mailto")) {
    return NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Cancel;
}

bool may_be_frame_content(std::string_view url, std::string_view hosted_host) {
  const auto parts = split_url(url);
  if (!parts) return false;
  if (equals_ascii_case_blind(parts->scheme, "https")) {
    // The hosted host's own pages are decided at once: they stay, or they
    // carry the sign-in mark and must not reach the server from the window.
    return !equals_ascii_case_blind(parts->host, hosted_host_name(hosted_host));
  }
  // Plain http ends here as false. The "about:srcdoc" comparison is exact, unlike the scheme
  // comparisons, which ignore case.
  return equals_ascii_case_blind(parts->scheme, "data") ||
         equals_ascii_case_blind(parts->scheme, "blob") || url == "about:srcdoc";
}

bool allow_navigation(std::string_view url, std::string_view hosted_host, LinkOpener& opener) {
  switch (judge_navigation(url, hosted_host)) {
    case NavigationVerdict::Stay: return true;
    // Returns false as well, so the window does not load what the opener was given.
    case NavigationVerdict::OpenOutside: opener.open_url(std::string(url)); return false;
    case NavigationVerdict::Cancel: return false;
  }
  return false;
}

}  // namespace quillmark
