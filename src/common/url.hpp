#pragma once

#include <optional>
#include <string_view>

namespace quillmark {

// The pieces of an absolute URL, as views into its text and exactly as
// written: no case folding, no default ports dropped. Callers compare them
// the way their own rule needs.
struct UrlParts {
  std::string_view scheme;
  bool has_authority = false;  // "//" after the scheme
  std::string_view host;       // without userinfo and port; "[...]" kept for IPv6
  std::string_view port;       // digits after ':' (may be empty)
  std::string_view path;       // up to '?' or '#'
  std::string_view query;      // without the '?', up to the fragment
};

// Splits an absolute URL. Nothing when it has no valid scheme.
std::optional<UrlParts> split_url(std::string_view url);

// The host of a "host[:port]" text ("[v6]" kept whole).
std::string_view host_without_port(std::string_view host_and_port);

}  // namespace quillmark
