#pragma once

#include <memory>
#include <string>

#include "common/expected.hpp"
#include "updater/http_fetcher.hpp"

namespace quillmark {

// Whom a request trusts beyond the system's store. A fetcher without one
// trusts the system's store alone, as the release does; a test build gives
// one that trusts a test CA (winhttp_test_trust.hpp), from a library of its
// own. Handles are WinHTTP request handles (HINTERNET).
class WinHttpTrust {
 public:
  virtual ~WinHttpTrust() = default;

  // Before the request is sent: the options the trust needs, or why the
  // request cannot go.
  virtual expected<void, std::string> before_send(void* request) const = 0;
  // Once the answer's headers have arrived, before any of its body is read:
  // whether the server's certificate chain is trusted.
  virtual expected<void, std::string> check_server(void* request) const = 0;
};

// HTTPS through WinHTTP (Windows): https only, redirects never leave https,
// server certificates checked against the system's store with the host name.
// The deadline covers the whole answer; a server that sends nothing for a
// minute is dropped sooner.
class WinHttpFetcher final : public HttpFetcher {
 public:
  WinHttpFetcher() = default;
  explicit WinHttpFetcher(std::shared_ptr<const WinHttpTrust> trust) : trust_(std::move(trust)) {}

  expected<long, std::string> get_to(const std::string& url, std::string_view accept,
                                     const FetchLimits& limits,
                                     const BodySink& sink) const override;

 private:
  std::shared_ptr<const WinHttpTrust> trust_;
};

}  // namespace quillmark
