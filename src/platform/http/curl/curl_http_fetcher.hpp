#pragma once

#include <string>
#include <vector>

#include "updater/http_fetcher.hpp"

namespace quillmark {

#ifdef QUILLMARK_HTTP_TEST_TRUST
// Test builds only: trust exactly this CA instead of the system's store, and
// resolve names ("host:port:127.0.0.1") without asking DNS.
struct CurlTestTrust {
  std::string ca_file;
  std::vector<std::string> resolve;
};
#endif

// HTTPS through libcurl: https is the only scheme allowed, for the request
// and for every redirect; peer certificates are checked against the system's
// CA store and must name the host. The deadline covers the whole answer;
// a server that sends nothing for a minute is dropped sooner.
class CurlHttpFetcher final : public HttpFetcher {
 public:
  CurlHttpFetcher();
#ifdef QUILLMARK_HTTP_TEST_TRUST
  explicit CurlHttpFetcher(CurlTestTrust trust);
#endif

  expected<HttpResponse, std::string> get(const std::string& url, std::string_view accept,
                                          const FetchLimits& limits) const override;

 private:
#ifdef QUILLMARK_HTTP_TEST_TRUST
  CurlTestTrust trust_;
#endif
};

}  // namespace quillmark
