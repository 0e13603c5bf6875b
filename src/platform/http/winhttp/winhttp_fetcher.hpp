#pragma once

#include "updater/http_fetcher.hpp"

namespace quillmark {

// HTTPS through WinHTTP (Windows): https only, redirects never leave https,
// server certificates checked against the system's store with the host name.
class WinHttpFetcher final : public HttpFetcher {
 public:
  expected<HttpResponse, std::string> get(const std::string& url, std::string_view accept,
                                          const FetchLimits& limits) const override;
};

}  // namespace quillmark
