// The navigation policy's URL handling on arbitrary text: no crash, no read
// outside the input, a URL is only ever kept in the window when it is https
// on the hosted host without the sign-in mark, and a frame loads no sign-in
// address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/url.hpp"
#include "window/navigation_policy.hpp"
#include "window/permission_manifest.hpp"

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string_view url = text;
  constexpr std::string_view kHosts[] = {"app.quillmark.studio", "app.localhost:8443", "[::1]:443"};
  const std::string_view hosted = kHosts[size % 3];

  const auto parts = quillmark::split_url(url);
  if (parts &&
      (!within(parts->scheme, url) || !within(parts->host, url) || !within(parts->query, url))) {
    std::abort();
  }
  const bool signed_in = parts && quillmark::has_sign_in_key(parts->query);
  const auto verdict = quillmark::judge_navigation(url, hosted);
  if (verdict == quillmark::NavigationVerdict::Stay) {
    if (!parts || lowered(parts->scheme) != "https" || signed_in ||
        lowered(parts->host) != lowered(quillmark::host_without_port(hosted))) {
      std::abort();
    }
  }
  // A frame never loads a sign-in address of the hosted host, nor anything
  // that is neither https nor a document of the page's own making.
  if (quillmark::frame_may_load(url, hosted)) {
    const std::string scheme = parts ? lowered(parts->scheme) : std::string();
    if (scheme == "https") {
      if (signed_in && lowered(parts->host) == lowered(quillmark::host_without_port(hosted))) {
        std::abort();
      }
    } else if (!quillmark::is_page_made_document(url)) {
      std::abort();
    }
  }
  if (verdict == quillmark::NavigationVerdict::OpenOutside) {
    const std::string scheme = lowered(parts->scheme);
    if (scheme != "https" && scheme != "http" && scheme != "mailto") std::abort();
  }
  (void)quillmark::url_pattern_matches("https://app.quillmark.studio/*", url);
  (void)quillmark::url_pattern_matches(url, "https://app.quillmark.studio/x");
  return 0;
}
