#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <string>

namespace quillmark {

// The application's local origin, quillmark://localhost: serves the embedded
// page and the large answers the bridge parks for the page to fetch. Main
// thread only.
//
// A parked answer is served once, to a POST whose Origin header is the
// origin of the frame that made the call (a fetch from another origin always
// sends it; the local page's fetch of its own origin sends none, which counts
// as the local origin). A plain load of the address, or a fetch from any
// other origin, gets nothing and leaves the answer where it is. It is let go
// as soon as it is served, and after its lifetime if nobody fetches it.
class LocalScheme {
 public:
  explicit LocalScheme(std::chrono::seconds parked_lifetime = std::chrono::minutes(2))
      : lifetime_(parked_lifetime) {}
  ~LocalScheme();
  LocalScheme(const LocalScheme&) = delete;
  LocalScheme& operator=(const LocalScheme&) = delete;

  // Registers the scheme on `context`: served by this object, secure, and
  // open to fetches from the hosted page.
  void register_on(WebKitWebContext* context);

  // Parks `body` (`size` bytes) for one fetch by a frame of `origin`;
  // returns its URL.
  std::string park(GInputStream* body, std::uint64_t size, const char* content_type,
                   std::string origin);

  std::size_t parked_count() const { return parked_.size(); }
  // For tests: answers parked from now on expire after `lifetime`.
  void set_parked_lifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }

 private:
  struct Parked {
    GInputStream* body;
    std::uint64_t size;
    const char* content_type;
    std::string origin;
    guint expiry;
  };
  struct Expiry;

  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void serve_parked(WebKitURISchemeRequest* request, std::string_view token);
  static void release(Parked& parked);

  std::chrono::seconds lifetime_;
  std::map<std::string, Parked, std::less<>> parked_;
};

}  // namespace quillmark
