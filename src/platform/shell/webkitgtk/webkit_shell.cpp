#include "platform/shell/webkitgtk/webkit_shell.hpp"

#include <algorithm>

#include "platform/shell/webkitgtk/page_bytes_channel.hpp"
#include "window/embedded_assets.hpp"

namespace quillmark {

struct WebKitShell::Window {
  WebKitShell* shell = nullptr;
  std::string label;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationHandler allow;
  FrameContentTest may_be_frame_content;
  std::unique_ptr<WebKitBridge> bridge;
  bool open = true;
};

namespace {


const char* request_uri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

}  // namespace

WebKitShell::WebKitShell(WebKitShellConfig config)
    : config_(std::move(config)), services_(config_.settings) {}

WebKitShell::~WebKitShell() {
  for (auto& w : windows_) {
    if (w->open) {
      w->open = false;
      gtk_widget_destroy(GTK_WIDGET(w->gtk_window));
    }
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_object_unref(context_);
}

expected<std::unique_ptr<WebKitShell>, std::string> WebKitShell::create(WebKitShellConfig config) {
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open the display"));
  std::unique_ptr<WebKitShell> shell(new WebKitShell(std::move(config)));

  const std::string data_dir = shell->config_.data_dir.string();
  const std::string cache_dir =
      shell->config_.cache_dir.empty()
          ? (std::filesystem::path(g_get_user_cache_dir()) / shell->config_.settings.identifier /
             "webview")
                .string()
          : shell->config_.cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  shell->context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Web content runs in bubblewrap: a compromised renderer sees no more of
  // the user's files than the web view needs.
  webkit_web_context_set_sandbox_enabled(shell->context_, TRUE);
  shell->scheme_.register_on(shell->context_);
  // Large byte answers (a WAV file) reach the page through a web-process
  // extension of our own, kept with the cache.
  enable_web_extensions(shell->context_,
                    shell->config_.cache_dir.empty()
                        ? std::filesystem::path(g_get_user_cache_dir()) / shell->config_.settings.identifier
                        : shell->config_.cache_dir);

#if defined(QUILLMARK_SHELL_TEST_TRUST)
  if (shell->config_.test_trust) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(
        shell->config_.test_trust->certificate_pem.c_str(), &error);
    if (certificate == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      return unexpected("test certificate: " + message);
    }
    for (const std::string& host : shell->config_.test_trust->hosts) {
      webkit_web_context_allow_tls_certificate_for_host(shell->context_, certificate, host.c_str());
    }
    g_object_unref(certificate);
  }
#endif
  shell->loop_ = g_main_loop_new(nullptr, FALSE);
  return shell;
}

void WebKitShell::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  bool any_open = false;
  for (auto& w : self->windows_) {
    // Closed windows are gone: compare pointers only, never cast them.
    if (w->open && static_cast<void*>(w->gtk_window) == static_cast<void*>(widget)) w->open = false;
    any_open = any_open || w->open;
  }
  if (!any_open && g_main_loop_is_running(self->loop_)) g_main_loop_quit(self->loop_);
}

namespace {

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // At this stage a frame's navigation looks like the main frame's, so
      // what may be a frame's content waits for its response.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = request_uri(webkit_navigation_action_get_request(action));
      if (w.may_be_frame_content(uri) || w.allow(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // One window only: a new-window request the policy keeps opens in it.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = request_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (w.allow(uri)) webkit_web_view_load_uri(view, uri.c_str());
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = request_uri(webkit_response_policy_decision_get_request(response));
      if (w.may_be_frame_content(uri) && !w.allow(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  const std::string uri = request_uri(webkit_navigation_action_get_request(action));
  if (w.allow(uri)) webkit_web_view_load_uri(view, uri.c_str());
  return nullptr;
}

// A main-frame navigation kept for its response that never got one (the
// other site is unreachable) is still the user's link: it goes to the
// browser, and the window keeps its page instead of showing an error.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (failing_uri == nullptr || !w.may_be_frame_content(failing_uri)) return FALSE;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  w.allow(failing_uri);
  return TRUE;
}

}  // namespace

expected<void, std::string> WebKitShell::create_window(const WindowSpec& spec,
                                                       NavigationHandler on_navigation,
                                                       FrameContentTest may_be_frame_content) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;
  w->allow = std::move(on_navigation);
  w->may_be_frame_content = std::move(may_be_frame_content);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  w->bridge = std::make_unique<WebKitBridge>(spec.label, config_.permissions, config_.commands,
                                             services_, scheme_);

  w->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->gtk_window, spec.title.c_str());
  gtk_window_set_default_size(w->gtk_window, spec.inner_width, spec.inner_height);
  gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_inner_width, spec.min_inner_height);
  const auto icon = window_icon_rgba();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               kWindowIconSize, kWindowIconSize,
                                               kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(w->gtk_window, pixbuf);
  g_object_unref(pixbuf);
  gtk_container_add(GTK_CONTAINER(w->gtk_window), GTK_WIDGET(w->view));

  w->bridge->attach(w->gtk_window, w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w.get());
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(&WebKitShell::on_destroy), this);

  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->gtk_window));
  gtk_window_present(w->gtk_window);
  windows_.push_back(std::move(w));
  return {};
}

expected<void, std::string> WebKitShell::run_event_loop() {
  const bool any_open =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->open; });
  if (any_open) g_main_loop_run(loop_);
  return {};
}

WebKitWebView* WebKitShell::web_view(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->open && w->label == label) return w->view;
  }
  return nullptr;
}

WebKitBridge* WebKitShell::bridge(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->open && w->label == label) return w->bridge.get();
  }
  return nullptr;
}

GtkWindow* WebKitShell::window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->open && w->label == label) return w->gtk_window;
  }
  return nullptr;
}

}  // namespace quillmark
