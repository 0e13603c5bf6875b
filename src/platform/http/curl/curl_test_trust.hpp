#pragma once

// Test and development builds only (a library of its own, which nothing the
// release ships links): trust exactly one test CA instead of the system's
// store, and find named hosts at given addresses ("host:port:127.0.0.1")
// without asking DNS. The certificate must still name the host.

#include <memory>
#include <string>
#include <vector>

#include "platform/http/curl/curl_http_fetcher.hpp"

namespace quillmark {

class CurlTestTrust final : public CurlTrust {
 public:
  // An empty ca_file keeps the system's store.
  CurlTestTrust(std::string ca_file, const std::vector<std::string>& resolve);

  CURLcode apply(CURL* easy) const override;

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  std::string ca_file_;
  // Read by every handle the fetcher makes, never changed after this is made.
  std::unique_ptr<curl_slist, SlistDeleter> resolve_;
};

}  // namespace quillmark
