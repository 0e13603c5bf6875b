#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// What one fetch may take. A server that sends a byte now and then passes
// any stall limit, so the deadline bounds the whole answer.
struct FetchLimits {
  std::size_t max_bytes = 0;
  std::chrono::seconds deadline{0};
};

// Takes the body of an answer piece by piece as it arrives. An error stops
// the fetch, which then fails with that error's text. Never throws.
using BodySink = std::function<expected<void, std::string>(std::span<const std::uint8_t> piece)>;

// Fetches one resource over HTTPS. Any answer from the server, whatever its
// status, is a value; the error is for when no complete answer arrived
// (refused scheme, certificate, connection, truncated body, size limit,
// stall, deadline), with a sentence saying why. A passed deadline is worded
// by fetch_deadline_message.
class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;

  // The answer's status; its body went to `sink` as it arrived, and is
  // complete only when a status is returned. Bodies as large as a package
  // are never held in memory.
  virtual expected<long, std::string> get_to(const std::string& url, std::string_view accept,
                                             const FetchLimits& limits,
                                             const BodySink& sink) const = 0;

  // The same, with the body collected in memory: for small answers.
  expected<HttpResponse, std::string> get(const std::string& url, std::string_view accept,
                                          const FetchLimits& limits) const;
};

// "The download took too long and was stopped: URL did not arrive within 60 minutes."
std::string fetch_deadline_message(std::string_view url, std::chrono::seconds deadline);

}  // namespace quillmark
