#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "updater/http_fetcher.hpp"

namespace quillmark {

// Whom a connection trusts and how it finds the server, set on each fresh
// handle. A fetcher without one trusts the system's CA store and asks DNS,
// as the release does; a test build gives one that trusts a test CA for a
// local server (curl_test_trust.hpp), from a library of its own.
class CurlTrust {
 public:
  virtual ~CurlTrust() = default;

  // curl's code for the first option it refused, or CURLE_OK.
  virtual CURLcode apply(CURL* easy) const = 0;
};

// HTTPS through libcurl: https is the only scheme allowed, for the request
// and for every redirect; peer certificates are checked against the system's
// CA store and must name the host. The deadline covers the whole answer;
// a server that sends nothing for a minute is dropped sooner.
class CurlHttpFetcher final : public HttpFetcher {
 public:
  CurlHttpFetcher();
  explicit CurlHttpFetcher(std::shared_ptr<const CurlTrust> trust);

  expected<long, std::string> get_to(const std::string& url, std::string_view accept,
                                     const FetchLimits& limits,
                                     const BodySink& sink) const override;

 private:
  std::shared_ptr<const CurlTrust> trust_;
};

}  // namespace quillmark
