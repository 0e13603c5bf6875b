#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <string>

namespace quillmark {

// The application's local origin, quillmark://localhost: serves the embedded
// page and, once each, the large answers the bridge parks for the page to
// fetch. Main thread only.
class LocalScheme {
 public:
  LocalScheme() = default;
  ~LocalScheme();
  LocalScheme(const LocalScheme&) = delete;
  LocalScheme& operator=(const LocalScheme&) = delete;

  // Registers the scheme on `context`: served by this object, secure, and
  // open to fetches from the hosted page.
  void register_on(WebKitWebContext* context);

  // Parks `body` for one fetch by a page of `origin`; returns its URL. Answers
  // nobody fetches are dropped after a while.
  std::string park(GBytes* body, const char* content_type, std::string origin);

  std::size_t parked_count() const { return parked_.size(); }

 private:
  struct Parked {
    GBytes* body;
    const char* content_type;
    std::string origin;
    std::chrono::steady_clock::time_point parked_at;
  };

  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void drop_stale();

  std::map<std::string, Parked> parked_;
};

}  // namespace quillmark
