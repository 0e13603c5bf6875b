#pragma once

#include <string_view>

namespace quillmark {

// Whether `url` is an absolute https URL with a host. The fetcher refuses
// every other scheme anyway; checking here gives the user a plain reason.
inline bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) return false;
  }
  const char first = url[kScheme.size()];
  return first != '/' && first != '?' && first != '#';
}

}  // namespace quillmark
