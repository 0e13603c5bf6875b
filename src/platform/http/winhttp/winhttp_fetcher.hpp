#pragma once

#include <string>

#include "updater/http_fetcher.hpp"

namespace quillmark {

#ifdef QUILLMARK_HTTP_TEST_TRUST
// Test builds only: trust exactly this CA (a PEM file) instead of the
// system's store. The name and the dates are still checked.
struct WinHttpTestTrust {
  std::wstring ca_file;
};
#endif

// HTTPS through WinHTTP (Windows): https only, redirects never leave https,
// server certificates checked against the system's store with the host name.
// The deadline covers the whole answer; a server that sends nothing for a
// minute is dropped sooner.
class WinHttpFetcher final : public HttpFetcher {
 public:
  WinHttpFetcher() = default;
#ifdef QUILLMARK_HTTP_TEST_TRUST
  explicit WinHttpFetcher(WinHttpTestTrust trust) : trust_(std::move(trust)) {}
#endif

  expected<HttpResponse, std::string> get(const std::string& url, std::string_view accept,
                                          const FetchLimits& limits) const override;

 private:
#ifdef QUILLMARK_HTTP_TEST_TRUST
  WinHttpTestTrust trust_;
#endif
};

}  // namespace quillmark
