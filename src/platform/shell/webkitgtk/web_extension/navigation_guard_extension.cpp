// The navigation guard: a WebKit web-process extension that sees every
// request of the page before it is sent, and so can stop a main-frame
// navigation that the rules send outside before anything reaches a server.
// The UI process cannot: when it decides a navigation, it cannot yet tell the
// main frame's from a frame's (see webkit_shell.cpp). Here the request says
// which it is: Sec-Fetch-Dest is "document" for the main frame and "iframe"
// (or "frame", "object", "embed") for a frame; where the header is missing
// (addresses that are not potentially trustworthy, mail links), the page's
// address already is the target while its main frame loads it.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/navigation_guard_protocol.hpp"
#include "window/navigation_policy.hpp"

namespace quillmark::navigation_guard {
namespace {

struct Config {
  std::string default_host;
  std::map<guint64, std::string> page_hosts;
};

Config& config() {
  static Config instance;
  return instance;
}

// One guarded page: its hosted host, owned by the page's signal connection.
struct PageGuard {
  std::string hosted_host;
};

bool is_frame_destination(std::string_view destination) {
  return destination == "iframe" || destination == "frame" || destination == "object" ||
         destination == "embed";
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
  WebKitUserMessage* message = webkit_user_message_new(name, parameters);
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer data) {
  const auto& guard = *static_cast<const PageGuard*>(data);
  const char* uri_text = webkit_uri_request_get_uri(request);
  if (uri_text == nullptr) return FALSE;
  const std::string uri = uri_text;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  const char* page_uri = webkit_web_page_get_uri(page);
  const bool main_frame = destination != nullptr ? std::string_view(destination) == "document"
                                                 : page_uri != nullptr && uri == page_uri;
  if (main_frame) {
    if (judge_navigation(uri, guard.hosted_host) != NavigationVerdict::OpenOutside) return FALSE;
    // Stopping the request outright would leave the main frame on an empty
    // page; sent to the shell's own stopped address instead, its answer is
    // refused by the UI process and the page stays as it was.
    send_to_view(page, kLeaveMessage, g_variant_new("(s)", uri.c_str()));
    webkit_uri_request_set_uri(request, kStoppedUrl);
    return FALSE;
  }
  // A frame's navigation that may not load is stopped without a word. With
  // no destination the request is not a web request the fetch rules mark
  // (plain http elsewhere, a mail link, the app's own scheme): of those only
  // what the window let through for this guard's sake concerns a frame.
  if (destination != nullptr) {
    return is_frame_destination(destination) && !frame_may_load(uri, guard.hosted_host) ? TRUE
                                                                                        : FALSE;
  }
  return judge_navigation(uri, guard.hosted_host) == NavigationVerdict::OpenOutside ? TRUE : FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  const Config& c = config();
  const auto known = c.page_hosts.find(webkit_web_page_get_id(page));
  const std::string& host = known != c.page_hosts.end() ? known->second : c.default_host;
  if (host.empty()) return;
  g_signal_connect_data(page, "send-request", G_CALLBACK(on_send_request),
                        give_to_c(std::make_unique<PageGuard>(PageGuard{host})),
                        destroy_closure_data<PageGuard>, GConnectFlags{});
  send_to_view(page, kReadyMessage, nullptr);
}

}  // namespace
}  // namespace quillmark::navigation_guard

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  using namespace quillmark::navigation_guard;
  auto* all = const_cast<GVariant*>(user_data);
  if (all == nullptr || !g_variant_is_of_type(all, G_VARIANT_TYPE_VARDICT)) return;
  const quillmark::GVariantPtr data(
      g_variant_lookup_value(all, kInitDataKey, G_VARIANT_TYPE(kInitDataFormat)));
  // Told nothing, the guard watches nothing, and the window lets nothing
  // that might leave it go on.
  if (!data) return;
  const char* default_host = nullptr;
  quillmark::GVariantIterPtr pages;
  g_variant_get(data.get(), "(&sa{ts})", &default_host, pages.out());
  Config& c = config();
  c.default_host = default_host;
  guint64 id = 0;
  const char* host = nullptr;
  while (g_variant_iter_next(pages.get(), "{t&s}", &id, &host)) c.page_hosts[id] = host;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
