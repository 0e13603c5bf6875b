#include "platform/shell/webkitgtk/local_scheme.hpp"

#include <libsoup/soup.h>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/unguessable_token.hpp"
#include "window/embedded_assets.hpp"
#include "window/permission_manifest.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kAnswerPrefix = "/.answer/";

// Finishes a request with a stream of known size, never cached. An empty allow_origin leaves out
// the CORS header, as for embedded pages; a parked answer names the one origin allowed to read it.
void finish_with(WebKitURISchemeRequest* request, GInputStream* body, std::uint64_t size,
                 const char* content_type, const std::string& allow_origin) {
  const auto response = adopt_ref(webkit_uri_scheme_response_new(body, static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  }
  // The response takes ownership of the headers here, so they are not freed in this function.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The offline page, a page of the local origin: it records through the
// same bridge and permission table as any local page. Its policy lets it run
// nothing but its own inline script and style, load and send nothing, take
// no form anywhere and show in no frame, so what its address carries (the
// cause, where Retry goes) can never become code.
void finish_offline_page(WebKitURISchemeRequest* request, const std::string& page) {
  const GBytesPtr body(g_bytes_new(page.data(), page.size()));
  const auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(body.get()));
  const auto response =
      adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy",
                              "default-src 'none'; style-src 'unsafe-inline'; "
                              "script-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                              "frame-ancestors 'none'");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found."));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// The request's Origin header, if it has one.
std::optional<std::string> request_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin == nullptr) return std::nullopt;
  return std::string(origin);
}

}  // namespace

// What an expiry timer needs to find its answer again.
struct LocalScheme::Expiry {
  LocalScheme* scheme;
  std::string token;
};

LocalScheme::~LocalScheme() {
  // Timers still pending hold a raw pointer to this object, so they must be cancelled before it
  // goes.
  for (auto& [token, parked] : parked_) release(parked);
}

void LocalScheme::release(Parked& parked) {
  // Removing the source also runs its destroy notify, which frees the Expiry. Zero means no timer
  // is left to remove, and clearing both fields makes a second release harmless.
  if (parked.expiry != 0) g_source_remove(parked.expiry);
  parked.expiry = 0;
  g_clear_object(&parked.body);
}

void LocalScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &LocalScheme::on_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string LocalScheme::park(GInputStream* body, std::uint64_t size, const char* content_type,
                              std::string origin) {
  std::string token = unguessable_token();
  auto& parked = parked_[token];
  // The entry takes its own reference to the stream, so the caller keeps and drops its own. The
  // content type is stored as a bare pointer and must outlive the entry; a string literal does.
  parked = Parked{G_INPUT_STREAM(g_object_ref(body)), size, content_type, std::move(origin), 0};
  // The timer carries the token rather than a pointer to the entry, and looks it up again when it
  // fires. GLib frees the Expiry through destroy_notify whether the timer fires or is removed
  // early.
  parked.expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(lifetime_.count()),
      [](gpointer data) -> gboolean {
        const auto* expiry = static_cast<Expiry*>(data);
        auto& all = expiry->scheme->parked_;
        if (const auto found = all.find(expiry->token); found != all.end()) {
          found->second.expiry = 0;  // this source ends by returning REMOVE
          release(found->second);
          all.erase(found);
        }
        return G_SOURCE_REMOVE;
      },
      give_to_c(std::make_unique<Expiry>(Expiry{this, token})), destroy_notify<Expiry>);
  return std::string(kLocalOrigin) + std::string(kAnswerPrefix) + token;
}

void LocalScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<LocalScheme*>(self)->serve(request);
}

void LocalScheme::serve_parked(WebKitURISchemeRequest* request, std::string_view token) {
  const auto found = parked_.find(token);
  // Only the calling frame's own fetch: a POST from another origin carries
  // that origin in its Origin header, and a plain load is a GET. The local
  // page's fetch of its own origin comes without the header.
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string origin = request_origin(request).value_or(std::string(kLocalOrigin));
  // The missing-entry test comes first because the origin comparison reads the entry. Every
  // mismatch gets the same not-found answer, and a refused request leaves the entry and its timer
  // untouched.
  if (found == parked_.end() || g_strcmp0(method, "POST") != 0 || origin != found->second.origin) {
    finish_not_found(request);
    return;
  }
  // Parked has no destructor that drops the stream, so erasing the entry releases nothing: the
  // moved-out copy now carries the reference and the timer id until release() below. With the
  // entry gone, a second fetch of the same URL finds nothing.
  Parked parked = std::move(found->second);
  parked_.erase(found);
  finish_with(request, parked.body, parked.size, parked.content_type, parked.origin);
  release(parked);  // the response holds the stream until WebKit has read it
}

void LocalScheme::serve(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // Only the one host: quillmark://localhost/...
  if (!uri.starts_with(std::string(kLocalOrigin) + "/")) {
    finish_not_found(request);
    return;
  }
  // Parked answers are matched before embedded assets, and what follows the prefix is the token:
  // "/.answer/abc" looks up "abc".
  if (path.starts_with(kAnswerPrefix)) {
    serve_parked(request, path.substr(kAnswerPrefix.size()));
    return;
  }
  if (path == kOfflinePagePath) {
    finish_offline_page(request, *embedded_asset(kOfflinePagePath));
    return;
  }
  // The bare root stands for the index page; other paths are looked up exactly as they came, and
  // whatever is found is sent as HTML.
  const auto page = embedded_asset(path == "/" ? std::string_view("/index.html") : path);
  if (!page) {
    finish_not_found(request);
    return;
  }
  const GBytesPtr body(g_bytes_new(page->data(), page->size()));
  const auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(body.get()));
  finish_with(request, stream.get(), page->size(), "text/html; charset=utf-8", {});
}

}  // namespace quillmark
