#pragma once

#include <string_view>

#include "common/ascii.hpp"

namespace quillmark {

// Whether `url` is an absolute https URL with a host. The fetcher refuses
// every other scheme anyway; checking here gives the user a plain reason.
inline bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size() || !starts_with_ascii_case_blind(url, kScheme)) return false;
  const char first = url[kScheme.size()];
  return first != '/' && first != '?' && first != '#';
}

}  // namespace quillmark
