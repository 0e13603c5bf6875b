#include "platform/shell/webkitgtk/local_scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <cstdio>
#include <random>

#include "window/embedded_assets.hpp"
#include "window/permission_manifest.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kAnswerPrefix = "/.answer/";
// Long enough for a page to fetch what it was told to, short enough that
// answers of pages that went away do not pile up.
constexpr auto kParkedLifetime = std::chrono::minutes(2);

std::string new_token() {
  std::random_device source;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", source());
    token += hex.data();
  }
  return token;
}

void finish_with(WebKitURISchemeRequest* request, GBytes* body, const char* content_type,
                 const std::string& allow_origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The offline page, sandboxed: its origin is opaque, so the bridge and the
// notification permission give it nothing of the local origin's grants.
void finish_offline_page(WebKitURISchemeRequest* request, const std::string& page) {
  GBytes* body = g_bytes_new(page.data(), page.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "sandbox allow-scripts; default-src 'none'; "
                              "style-src 'unsafe-inline'; script-src 'unsafe-inline'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found.");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

LocalScheme::~LocalScheme() {
  for (auto& [token, parked] : parked_) g_bytes_unref(parked.body);
}

void LocalScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &LocalScheme::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string LocalScheme::park(GBytes* body, const char* content_type, std::string origin) {
  drop_stale();
  std::string token = new_token();
  parked_.emplace(token, Parked{g_bytes_ref(body), content_type, std::move(origin),
                                std::chrono::steady_clock::now()});
  return std::string(kLocalOrigin) + std::string(kAnswerPrefix) + token;
}

void LocalScheme::drop_stale() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = parked_.begin(); it != parked_.end();) {
    if (now - it->second.parked_at > kParkedLifetime) {
      g_bytes_unref(it->second.body);
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void LocalScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<LocalScheme*>(self)->serve(request);
}

void LocalScheme::serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // Only the one host: quillmark://localhost/...
  if (!uri.starts_with(std::string(kLocalOrigin) + "/")) {
    finish_not_found(request);
    return;
  }
  if (path.starts_with(kAnswerPrefix)) {
    const auto found = parked_.find(std::string(path.substr(kAnswerPrefix.size())));
    if (found == parked_.end()) {
      finish_not_found(request);
      return;
    }
    Parked parked = std::move(found->second);
    parked_.erase(found);
    finish_with(request, parked.body, parked.content_type, parked.origin);
    g_bytes_unref(parked.body);
    return;
  }
  if (path == kOfflinePagePath) {
    finish_offline_page(request, *embedded_asset(kOfflinePagePath));
    return;
  }
  const auto page = embedded_asset(path == "/" ? std::string_view("/index.html") : path);
  if (!page) {
    finish_not_found(request);
    return;
  }
  GBytes* body = g_bytes_new(page->data(), page->size());
  finish_with(request, body, "text/html; charset=utf-8", {});
  g_bytes_unref(body);
}

}  // namespace quillmark
