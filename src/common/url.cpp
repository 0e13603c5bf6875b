/*
 * Cuts a URL into views without copying, so the caller's text must outlive the parts. split_url
 * checks the scheme, then removes fragment, query and authority in that order, and leaves host and
 * port to host_without_port. Only the scheme is validated.
 */
#include "common/url.hpp"

namespace quillmark {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string_view host_without_port(std::string_view host_and_port) {
  if (host_and_port.starts_with('[')) {
    // The colons inside an IPv6 address are not port separators, so the cut comes after the
    // bracket: "[::1]:8443" gives "[::1]". Without a closing bracket the whole text is returned.
    const std::size_t close = host_and_port.find(']');
    return close == std::string_view::npos ? host_and_port : host_and_port.substr(0, close + 1);
  }
  return host_and_port.substr(0, host_and_port.find(':'));
}

std::optional<UrlParts> split_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, colon);
  for (const char c : parts.scheme) {
    if (!is_scheme_char(c)) return std::nullopt;
  }

  std::string_view rest = url.substr(colon + 1);
  // The fragment goes first, so a '?' inside it does not start a query: "a:b#c?d" has path "b" and
  // no query.
  rest = rest.substr(0, rest.find('#'));
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    parts.has_authority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // Userinfo ends at the last '@'. The path is already cut off, so an '@' there does not count.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    parts.host = host_without_port(authority);
    // The size test keeps the index in range when there is no port. For "[::1]:8443" the host has
    // 5 characters, index 5 is ':', and the port is "8443".
    if (parts.host.size() < authority.size() && authority[parts.host.size()] == ':') {
      parts.port = authority.substr(parts.host.size() + 1);
    }
  } else {
    parts.path = rest;
  }
  return parts;
}

}  // namespace quillmark
