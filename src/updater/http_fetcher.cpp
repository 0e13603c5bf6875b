#include "updater/http_fetcher.hpp"

#include "common/page_texts.hpp"

namespace quillmark {

std::string fetch_deadline_message(std::string_view url, std::chrono::seconds deadline) {
  const auto seconds = deadline.count();
  const bool minutes = seconds >= 60 && seconds % 60 == 0;
  const auto count = minutes ? seconds / 60 : seconds;
  const std::string unit =
      minutes ? (count == 1 ? "minute" : "minutes") : (count == 1 ? "second" : "seconds");
  return std::string(kDownloadDeadlinePrefix) + std::string(url) + " did not arrive within " +
         std::to_string(count) + " " + unit + ".";
}

}  // namespace quillmark
