/*
 * Lends curl handles a CA file and fixed host addresses, both stored once by the constructor,
 * whose storage must outlive the handles they are set on.
 */
#include "platform/http/curl/curl_test_trust.hpp"

#include <new>
#include <utility>

namespace quillmark {

CurlTestTrust::CurlTestTrust(std::string ca_file, const std::vector<std::string>& resolve)
    : ca_file_(std::move(ca_file)) {
  for (const std::string& entry : resolve) {
    curl_slist* grown = curl_slist_append(resolve_.get(), entry.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    // Append returns the head of the grown list, so the old pointer is let go without freeing.
    static_cast<void>(resolve_.release());
    resolve_.reset(grown);
  }
}

CURLcode CurlTestTrust::apply(CURL* easy) const {
  CURLcode set = CURLE_OK;
  if (!ca_file_.empty()) {
    set = curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
    if (set == CURLE_OK)
      set = curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (set == CURLE_OK && resolve_) set = curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_.get());
  return set;
}

}  // namespace quillmark
