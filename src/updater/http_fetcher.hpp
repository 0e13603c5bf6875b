#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Fetches one resource over HTTPS. Any answer from the server, whatever its
// status, is a value; the error is for when no complete answer arrived
// (refused scheme, certificate, connection, truncated body, size limit), with
// a sentence saying why.
class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;

  virtual expected<HttpResponse, std::string> get(const std::string& url, std::string_view accept,
                                                  std::size_t max_bytes) const = 0;
};

}  // namespace quillmark
