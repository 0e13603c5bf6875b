/*
 * Decides where an address may load: in the main window, in a frame, or outside with the system's
 * handler. judge_navigation() only picks a verdict; allow_navigation() acts on it and is the one
 * place here that calls the opener. Frames go through frame_may_load() instead. Both routes use
 * has_sign_in_key() to keep the hosted host's sign-in addresses from loading inside the window.
 */
#include "window/navigation_policy.hpp"

#include <string>

#include "common/ascii.hpp"
#include "common/url.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kSignInKey = "desktop-sign-in";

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
      // "%2D" gives 2 * 16 + 13 = 45, which is '-', so "desktop%2Dsign-in" decodes to the sign-in
      // key.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool has_sign_in_key(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Steps past this piece before any `continue`, so an empty piece, as in "a=1&&b=2", cannot
    // stall the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Without an '=', find() gives npos and the whole piece is the key, so a bare
    // "desktop-sign-in" counts too.
    const std::string_view key = piece.substr(0, piece.find('='));
    // Cheap reject before decoding: escapes only ever shorten a key.
    if (key.size() < kSignInKey.size()) continue;
    if (form_decode(key) == kSignInKey) return true;
  }
  return false;
}

NavigationVerdict judge_navigation(std::string_view url, std::string_view hosted_host) {
  const auto parts = split_url(url);
  if (!parts) return NavigationVerdict::Cancel;
  const bool https = equals_ascii_case_blind(parts->scheme, "https");
  if (https && !parts->host.empty() &&
      equals_ascii_case_blind(parts->host, host_without_port(hosted_host)) &&
      !has_sign_in_key(parts->query)) {
    return NavigationVerdict::Stay;
  }
  // An https address gets here when its host is empty or another one, or when it carries the
  // sign-in key.
  if (https || equals_ascii_case_blind(parts->scheme, "http") ||
      equals_ascii_case_blind(parts->scheme, "mailto")) {
    return NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Cancel;
}

bool is_page_made_document(std::string_view url) {
  const auto parts = split_url(url);
  if (!parts) return false;
  // Schemes match in either case, but "about:srcdoc" is compared whole and exactly, so
  // "about:blank" does not pass.
  return equals_ascii_case_blind(parts->scheme, "data") ||
         equals_ascii_case_blind(parts->scheme, "blob") || url == "about:srcdoc";
}

bool frame_may_load(std::string_view url, std::string_view hosted_host) {
  const auto parts = split_url(url);
  if (!parts) return false;
  if (equals_ascii_case_blind(parts->scheme, "https") && !parts->host.empty()) {
    // The sign-in mark counts on the hosted host only: elsewhere it is
    // just another page's query.
    return !(equals_ascii_case_blind(parts->host, host_without_port(hosted_host)) &&
             has_sign_in_key(parts->query));
  }
  return is_page_made_document(url);
}

bool allow_navigation(std::string_view url, std::string_view hosted_host, LinkOpener& opener) {
  switch (judge_navigation(url, hosted_host)) {
    case NavigationVerdict::Stay:
      return true;
    case NavigationVerdict::OpenOutside:
      opener.open_url(std::string(url));
      return false;
    case NavigationVerdict::Cancel:
      return false;
  }
  return false;
}

}  // namespace quillmark
