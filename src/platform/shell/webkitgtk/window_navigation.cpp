#include "platform/shell/webkitgtk/window_navigation.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "platform/shell/webkitgtk/load_failure.hpp"
#include "platform/shell/webkitgtk/navigation_guard_protocol.hpp"
#include "platform/shell/webkitgtk/window_return.hpp"
#include "window/embedded_assets.hpp"
#include "window/navigation_policy.hpp"
#include "window/permission_manifest.hpp"

namespace quillmark::webkit_window {

// The offline page, told where Retry goes and why it shows.
std::string offline_page_url(const std::string& hosted_root, OfflineReason reason) {
  const GCharPtr escaped(g_uri_escape_string(hosted_root.c_str(), nullptr, TRUE));
  return std::string(kLocalOrigin) + std::string(kOfflinePagePath) + "?retry=" + escaped.get() +
         "&reason=" + std::string(offline_reason_name(reason));
}

namespace {

// One line per failed main-frame load: which address, and why.
void log_load_failure(std::string_view url, OfflineReason reason, std::string_view detail) {
  log_warning("page-load-failed", "page ", loggable_text(url, 300),
              " did not load: ", offline_reason_description(reason), " (", loggable_text(detail),
              ")");
}

// The offline page in place of a hosted page that failed, until the hosted
// app answers again.
void give_way_to_offline_page(WebKitShell::Window& w, OfflineReason reason) {
  w.show_offline_page(reason);
  watch_for_return(w);
}

// A response the view would not show but save: an attachment, or a type it
// cannot display.
bool is_download_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  std::string_view type = disposition;
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return equals_ascii_case_blind(type, "attachment");
}

// The navigation-action stage: the request has not been sent, and WebKit
// does not say whether the main frame or a frame is navigating. What the rules
// settle without knowing that is settled here; a navigation that would leave
// the window if the main frame made it goes ahead only to the guard in the
// page's process, which knows the frame and stops it there.
void decide_navigation(WebKitShell::Window& w, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(decision);
  const std::string uri = request_uri(webkit_navigation_action_get_request(action));
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  if (!w.guarded() || uri == w.own_page) {
    webkit_policy_decision_use(policy);
    return;
  }
  w.remember(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
  const NavigationVerdict verdict = judge_navigation(uri, w.rules.hosted_host);
  const bool go = verdict == NavigationVerdict::Stay || is_page_made_document(uri) ||
                  (verdict == NavigationVerdict::OpenOutside && w.guard_ready);
  if (go) {
    webkit_policy_decision_use(policy);
  } else {
    webkit_policy_decision_ignore(policy);
  }
}

// A request for a new window (a link's target, window.open): there is one
// window, so it is a navigation of it, if it is the main frame's. WebKit does
// not say which frame asked; the user gesture it needs does: it is the main
// frame's when the latest user activation was.
void request_new_window(WebKitShell::Window& w, WebKitNavigationAction* action) {
  const std::string uri = request_uri(webkit_navigation_action_get_request(action));
  if (!w.guarded()) {
    webkit_web_view_load_uri(w.view, uri.c_str());
    return;
  }
  if (!webkit_navigation_action_is_user_gesture(action) ||
      !w.activation_in_main_frame(Clock::now())) {
    return;
  }
  switch (judge_navigation(uri, w.rules.hosted_host)) {
    case NavigationVerdict::Stay:
      webkit_web_view_load_uri(w.view, uri.c_str());
      break;
    case NavigationVerdict::OpenOutside:
      w.rules.leave(uri, true);
      break;
    case NavigationVerdict::Cancel:
      break;
  }
}

// The response stage knows the frame. The main frame shows only what the
// rules keep (what arrives here otherwise is a document of the page's own
// making, or the answer to a request the guard stopped) and saves only what a
// user gesture asked for; a frame saves nothing.
gboolean decide_response(WebKitShell::Window& w, WebKitResponsePolicyDecision* decision) {
  if (!w.guarded()) return FALSE;
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  const bool download = is_download_response(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    if (!download) return FALSE;
    webkit_policy_decision_ignore(policy);
    return TRUE;
  }
  const std::string uri = request_uri(webkit_response_policy_decision_get_request(decision));
  if (uri == w.own_page) {
    webkit_policy_decision_use(policy);
    return TRUE;
  }
  if (judge_navigation(uri, w.rules.hosted_host) != NavigationVerdict::Stay) {
    webkit_policy_decision_ignore(policy);
    return TRUE;
  }
  // The service failed to make the page: the offline page says so, rather
  // than the service's error page (which may be a bare proxy's).
  const guint status =
      webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(decision));
  if (is_server_error_status(status)) {
    webkit_policy_decision_ignore(policy);
    log_load_failure(uri, OfflineReason::ServerError, "HTTP status " + std::to_string(status));
    give_way_to_offline_page(w, OfflineReason::ServerError);
    return TRUE;
  }
  if (!download) return FALSE;
  const Decision* asked = w.decision_for(uri);
  if (asked != nullptr && asked->user_gesture) {
    w.approved_downloads.insert(uri);
    webkit_policy_decision_download(policy);
  } else {
    webkit_policy_decision_ignore(policy);
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      decide_navigation(w, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      request_new_window(w, webkit_navigation_policy_decision_get_navigation_action(
                                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return decide_response(w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  request_new_window(*static_cast<WebKitShell::Window*>(data), action);
  return nullptr;
}

// From the guard in the page's process.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == navigation_guard::kReadyMessage) {
    w.guard_ready = true;
    return TRUE;
  }
  if (name == navigation_guard::kLeaveMessage) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (w.guarded() && parameters != nullptr &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      const char* url = nullptr;
      g_variant_get(parameters, "(&s)", &url);
      const Decision* asked = w.decision_for(url);
      w.rules.leave(url, asked != nullptr && asked->user_gesture);
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  w.last_activation.emplace(jsc_value_to_boolean(value) != FALSE, Clock::now());
}

namespace {

// A hosted page that cannot be loaded (no network, the service down, its
// certificate refused) gives way to the offline page, which says which; the
// log says it with the address. Nothing else shows WebKit's error page.
// Stopped and refused loads are no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.guarded()) return FALSE;
  const bool stopped =
      error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (stopped || failing_uri == nullptr) return TRUE;
  const OfflineReason reason = classify_load_error(error, network_available());
  log_load_failure(failing_uri, reason,
                   std::string(g_quark_to_string(error->domain)) + " " +
                       std::to_string(error->code) + ": " + error->message);
  if (failing_uri != w.own_page &&
      judge_navigation(failing_uri, w.rules.hosted_host) == NavigationVerdict::Stay) {
    give_way_to_offline_page(w, reason);
  }
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags flags,
                                        gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.guarded() || failing_uri == nullptr) return FALSE;
  // A certificate the shell's trust takes (a test or development build's
  // pinned one) that WebKit's network process refused all the same (seen
  // after a slow start of that process, as if it had lost what it was told).
  // The whole trust is told again and the page loaded once more, never twice
  // for one address. The system's store takes nothing here.
  const GOwned<GUri, g_uri_unref> uri(g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (host != nullptr && w.trust_retried != failing_uri &&
      w.shell->tls_trust().accepts(certificate, host)) {
    w.trust_retried = failing_uri;
    if (w.shell->tls_trust().apply(webkit_web_view_get_context(view))) {
      webkit_web_view_load_uri(view, failing_uri);
      return TRUE;
    }
  }
  log_load_failure(failing_uri, OfflineReason::Certificate,
                   "certificate flags " + std::to_string(static_cast<unsigned>(flags)));
  if (judge_navigation(failing_uri, w.rules.hosted_host) == NavigationVerdict::Stay) {
    give_way_to_offline_page(w, OfflineReason::Certificate);
  }
  return TRUE;
}

// The network is back: the offline page gives way to the hosted app by
// itself, as if Retry had been pressed. A page of the app stays as it is.
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.open || !available || !w.showing_offline_page()) return;
  webkit_web_view_load_uri(w.view, w.hosted_root().c_str());
}

// A hosted page committed to: whatever failed before is over, and the next
// outage's looks start again from the shortest wait.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || !w.open) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && uri != w.own_page &&
      judge_navigation(uri, w.rules.hosted_host) == NavigationVerdict::Stay) {
    w.trust_retried.clear();
    returned(w);
  }
}

}  // namespace

void register_stopped_scheme(WebKitWebContext* context) {
  // Where the guard sends a main-frame request it stopped: an empty answer,
  // which the window refuses at its response, so nothing changes.
  webkit_web_context_register_uri_scheme(
      context, navigation_guard::kStoppedScheme,
      [](WebKitURISchemeRequest* request, gpointer) {
        const auto nothing = adopt_ref(g_memory_input_stream_new());
        const auto response = adopt_ref(webkit_uri_scheme_response_new(nothing.get(), 0));
        webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", "sandbox");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), navigation_guard::kStoppedScheme);
}

void connect_navigation(WebKitShell::Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(on_user_message), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), &w);
  if (w.guarded()) {
    w.network_changed = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                         G_CALLBACK(on_network_changed), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  }
}

void disconnect_navigation(WebKitShell::Window& w) {
  stop_watching_for_return(w);
  if (w.network_changed != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), w.network_changed);
    w.network_changed = 0;
  }
}

}  // namespace quillmark::webkit_window
