/*
 * Builds the in-memory fetch on top of the streaming one and words the message for a passed
 * deadline.
 */
#include "updater/http_fetcher.hpp"

#include "common/page_texts.hpp"

namespace quillmark {

expected<HttpResponse, std::string> HttpFetcher::get(const std::string& url,
                                                     std::string_view accept,
                                                     const FetchLimits& limits) const {
  HttpResponse response;
  // The sink appends each piece and never refuses one, so an error here is get_to's own, and the
  // part of the body collected so far is dropped with it.
  auto status = get_to(url, accept, limits, [&response](std::span<const std::uint8_t> piece) {
    response.body.insert(response.body.end(), piece.begin(), piece.end());
    return expected<void, std::string>();
  });
  if (!status) return unexpected(std::move(status.error()));
  response.status = *status;
  return response;
}

std::string fetch_deadline_message(std::string_view url, std::chrono::seconds deadline) {
  const auto seconds = deadline.count();
  // Only whole minutes are told in minutes: 3600 becomes "60 minutes", 60 "1 minute", but 90 stays
  // "90 seconds".
  const bool minutes = seconds >= 60 && seconds % 60 == 0;
  const auto count = minutes ? seconds / 60 : seconds;
  const std::string unit =
      minutes ? (count == 1 ? "minute" : "minutes") : (count == 1 ? "second" : "seconds");
  return std::string(kDownloadDeadlinePrefix) + std::string(url) + " did not arrive within " +
         std::to_string(count) + " " + unit + ".";
}

}  // namespace quillmark
