/*
 * Fetches one https URL with curl, passing the body to the caller's sink piece by piece and
 * returning the HTTP status or an error text. The curl callbacks and get_to share one Download: a
 * callback that stops the transfer records why there, and get_to reads that record before curl's
 * own result, which could not tell the reasons apart. A status such as 404 is returned as a value,
 * not as an error, and its body reaches the sink too.
 */
#include "platform/http/curl/curl_http_fetcher.hpp"

#include "common/page_texts.hpp"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace quillmark {
namespace {

// Lives on get_to's stack for one transfer and only borrows the sink. get_to fills it by position,
// so the field order matters.
struct Download {
  const BodySink* sink;
  std::size_t received = 0;
  std::size_t max_bytes;
  std::chrono::steady_clock::time_point give_up_at;
  bool too_large = false;
  bool past_deadline = false;
  std::optional<std::string> sink_error;
};

// Called by curl as the transfer goes, at least once a second: the deadline
// is ours to keep, on our clock, so that its passing is told apart from
// curl's connection and stall limits.
extern "C" int check_deadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* download = static_cast<Download*>(user);
  if (std::chrono::steady_clock::now() < download->give_up_at) return 0;
  download->past_deadline = true;
  return 1;  // makes curl stop
}

extern "C" std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t length = size * count;
  // Checked before the sink sees the piece: with a limit of 10 and 8 received, 2 more bytes pass,
  // but 3 are refused whole.
  if (download->received + length > download->max_bytes) {
    download->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  download->received += length;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  // An exception must not unwind through curl's C code, so it is turned into a sink error here.
  try {
    auto taken = (*download->sink)(std::span(bytes, length));
    if (taken) return length;
    download->sink_error = std::move(taken.error());
  } catch (const std::exception& e) {
    download->sink_error = std::string(e.what());
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The first call's result is kept, so a failed start is reported to later calls and not retried.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// On failure the old list stays with its owner. On success the returned head includes the old
// nodes, so the old pointer is released first; reset alone would free nodes still in use.
bool append(SlistPtr& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

}  // namespace

CurlHttpFetcher::CurlHttpFetcher() = default;

CurlHttpFetcher::CurlHttpFetcher(std::shared_ptr<const CurlTrust> trust)
    : trust_(std::move(trust)) {}

expected<long, std::string> CurlHttpFetcher::get_to(const std::string& url, std::string_view accept,
                                                    const FetchLimits& limits,
                                                    const BodySink& sink) const {
  const std::size_t max_bytes = limits.max_bytes;
  const std::string failed = std::string(kFetchFailedPrefix) + url + ": ";
  if (!global_init()) return unexpected(failed + "the network library could not start.");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(failed + "the network library could not start.");
  CURL* h = easy.get();

  // The deadline counts from here, so connecting and redirects use it up as well.
  Download download{&sink, 0,     max_bytes,   std::chrono::steady_clock::now() + limits.deadline,
                    false, false, std::nullopt};
  char error[CURL_ERROR_SIZE] = {};
  SlistPtr headers;
  if (!append(headers, "Accept: " + std::string(accept)))
    return unexpected(failed + "out of memory.");

  CURLcode set = CURLE_OK;
  // After the first failure the remaining options are skipped and its code is kept.
  // curl_easy_setopt is variadic, so numbers must already have the type curl reads, hence 1L and
  // the casts.
  const auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, option, value);
  };
  opt(CURLOPT_ERRORBUFFER, error);
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list; a redirect to plain http fails the transfer.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, 10L);
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  // curl keeps only the pointer, so the list must live until the transfer is over.
  opt(CURLOPT_HTTPHEADER, headers.get());
  opt(CURLOPT_USERAGENT, "Quillmark updater");
  opt(CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  // Give up on a server that stops sending rather than hang the task for good,
  // and on one that keeps sending a byte now and then past the deadline.
  opt(CURLOPT_CONNECTTIMEOUT, 30L);
  opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
  opt(CURLOPT_LOW_SPEED_TIME, 60L);
  // Without this curl does not make the progress calls, and check_deadline would not run.
  opt(CURLOPT_NOPROGRESS, 0L);
  opt(CURLOPT_XFERINFOFUNCTION, check_deadline);
  opt(CURLOPT_XFERINFODATA, &download);
  // In case the progress calls ever stop coming: curl's own limit, later.
  const auto backstop = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline) +
                        std::chrono::seconds(10);
  // A deadline of 30 s gives 40000 ms here, so check_deadline normally fires first.
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(backstop.count()));
  // Stops early when the server announces its size; append_body counts the bytes when it does not.
  opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  opt(CURLOPT_WRITEFUNCTION, append_body);
  opt(CURLOPT_WRITEDATA, &download);
  if (set == CURLE_OK && trust_) set = trust_->apply(h);
  if (set != CURLE_OK) return unexpected(failed + curl_easy_strerror(set));

  const CURLcode result = curl_easy_perform(h);
  // The sink's own text is returned without the prefix; curl would report only a write error.
  if (download.sink_error) return unexpected(std::move(*download.sink_error));
  if (download.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    return unexpected(failed + "the answer is larger than " + std::to_string(max_bytes) +
                      " bytes.");
  }
  // A time-out before give_up_at came from the connect or stall limit and keeps curl's text below.
  if (download.past_deadline || (result == CURLE_OPERATION_TIMEDOUT &&
                                 std::chrono::steady_clock::now() >= download.give_up_at)) {
    return unexpected(fetch_deadline_message(url, limits.deadline));
  }
  if (result != CURLE_OK) {
    // The error buffer may stay empty, so the code's general text stands in. Trailing dots are
    // removed because one is added back.
    std::string detail =
        error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) detail.pop_back();
    return unexpected(failed + detail + ".");
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace quillmark
