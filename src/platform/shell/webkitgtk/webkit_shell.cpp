#include "platform/shell/webkitgtk/webkit_shell.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "common/ascii.hpp"
#include "platform/shell/webkitgtk/navigation_guard_protocol.hpp"
#include "platform/shell/webkitgtk/save_dialog.hpp"
#include "platform/shell/webkitgtk/web_extensions.hpp"
#include "platform/shell/webkitgtk/window_scripts.hpp"
#include "window/embedded_assets.hpp"
#include "window/navigation_policy.hpp"

namespace quillmark {
namespace {

// The process's one GtkApplication, made and registered with the first shell
// and kept for the life of the process: the desktop knows one application
// per process, however many shells a test makes. Nothing when the
// identifier is no valid application id (the windows then belong to none).
expected<GtkApplication*, std::string> process_application(const std::string& identifier) {
  static GtkApplication* application = nullptr;
  if (application != nullptr || !g_application_id_is_valid(identifier.c_str())) return application;
  GtkApplication* made = gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(made), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown failure";
    if (error != nullptr) g_error_free(error);
    g_object_unref(made);
    return unexpected("the application could not start: " + message);
  }
  application = made;
  return application;
}

using Clock = std::chrono::steady_clock;

// How long a navigation decision is remembered for what follows from it (the
// guard's report, a download), and how long a user activation names the
// frame a gesture belongs to.
constexpr auto kDecisionMemory = std::chrono::seconds(30);
constexpr auto kActivationMemory = std::chrono::seconds(5);
constexpr std::size_t kDecisionsKept = 64;

// One navigation as the UI process decided it.
struct Decision {
  std::string url;
  bool user_gesture = false;
  // Whether the latest user activation was the main frame's at that moment.
  bool main_frame_activation = false;
  Clock::time_point at;
};

const char* request_uri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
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

// The offline page, told where Retry goes.
std::string offline_page_url(const std::string& hosted_root) {
  char* escaped = g_uri_escape_string(hosted_root.c_str(), nullptr, TRUE);
  std::string url = std::string(kLocalOrigin) + std::string(kOfflinePagePath) + "?retry=" + escaped;
  g_free(escaped);
  return url;
}

// One of the page's notifications on the desktop, until either side closes it.
struct ShownNotification {
  WebKitNotification* notification;
  DesktopNotifications* service;
  std::set<ShownNotification*>* open;  // the window's, which holds this until it closes
  DesktopNotifications::Id id = 0;
};

}  // namespace

struct WebKitShell::Window {
  WebKitShell* shell = nullptr;
  std::string label;
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationRules rules;
  std::unique_ptr<WebKitBridge> bridge;
  bool open = true;
  // The guard in the page's process has said it watches this page: only then
  // may a navigation that could leave the window go ahead to it.
  bool guard_ready = false;
  std::deque<Decision> decisions;
  std::optional<std::pair<bool, Clock::time_point>> last_activation;  // main frame?, when
  // A page of the shell's own it is loading in the main frame (the offline page).
  std::string own_page;
  // Main-frame downloads let through at their response, not yet started.
  std::multiset<std::string> approved_downloads;
  bool may_notify = false;
  std::set<ShownNotification*> notifications;

  bool guarded() const { return !rules.hosted_host.empty(); }

  bool activation_in_main_frame(Clock::time_point now) const {
    return last_activation && last_activation->first &&
           now - last_activation->second < kActivationMemory;
  }

  void remember(std::string url, bool user_gesture) {
    const auto now = Clock::now();
    while (!decisions.empty() &&
           (decisions.size() >= kDecisionsKept || now - decisions.front().at > kDecisionMemory)) {
      decisions.pop_front();
    }
    decisions.push_back({std::move(url), user_gesture, activation_in_main_frame(now), now});
  }

  const Decision* decision_for(std::string_view url) const {
    const auto now = Clock::now();
    for (auto it = decisions.rbegin(); it != decisions.rend(); ++it) {
      if (it->url == url && now - it->at <= kDecisionMemory) return &*it;
    }
    return nullptr;
  }

  std::string hosted_root() const { return "https://" + rules.hosted_host + "/"; }

  void show_offline_page() {
    own_page = offline_page_url(hosted_root());
    webkit_web_view_load_uri(view, own_page.c_str());
  }
};

WebKitShell::WebKitShell(WebKitShellConfig config)
    : config_(std::move(config)), services_(config_.settings) {}

WebKitShell::~WebKitShell() {
  for (auto& w : windows_) {
    // The page's notifications stay on the desktop; our ends of them go
    // before the service they would call.
    for (ShownNotification* shown : w->notifications) {
      g_signal_handlers_disconnect_by_data(shown->notification, shown);
      g_object_unref(shown->notification);
      delete shown;
    }
    w->notifications.clear();
  }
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
  // The desktop knows the app by its identifier: the X11 window class and
  // the Wayland app id both carry it, matching the desktop entry's name and
  // StartupWMClass, so docks group the window and show the app's icon.
  const std::string& identifier = config.settings.identifier;
  if (g_get_prgname() == nullptr) g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("cannot open the display"));
  gdk_set_program_class(identifier.c_str());  // after GTK's start-up, which sets its own
  std::unique_ptr<WebKitShell> shell(new WebKitShell(std::move(config)));

  // A GtkApplication without single-instance negotiation: two launches stay
  // two independent processes, each with its window.
  auto application = process_application(identifier);
  if (!application) return unexpected(std::move(application.error()));
  shell->application_ = *application;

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

  // The web processes' own halves: the navigation guard, and the channel
  // that moves large byte answers (a WAV file) into the page. Kept with the
  // cache, written from the copies this executable carries.
  enable_web_extensions(shell->context_,
                        shell->config_.cache_dir.empty()
                            ? std::filesystem::path(g_get_user_cache_dir()) / shell->config_.settings.identifier
                            : shell->config_.cache_dir);
  g_signal_connect(shell->context_, "initialize-web-extensions",
                   G_CALLBACK(&WebKitShell::on_initialize_web_extensions), shell.get());
  g_signal_connect(shell->context_, "initialize-notification-permissions",
                   G_CALLBACK(&WebKitShell::on_initialize_notification_permissions), shell.get());
  g_signal_connect(shell->context_, "download-started",
                   G_CALLBACK(&WebKitShell::on_download_started), shell.get());

  // Where the guard sends a main-frame request it stopped: an empty answer,
  // which the window refuses at its response, so nothing changes.
  webkit_web_context_register_uri_scheme(
      shell->context_, navigation_guard::kStoppedScheme,
      [](WebKitURISchemeRequest* request, gpointer) {
        GInputStream* nothing = g_memory_input_stream_new();
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(nothing, 0);
        webkit_uri_scheme_response_set_content_type(response, "text/plain");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", "sandbox");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(nothing);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(shell->context_), navigation_guard::kStoppedScheme);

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

// Every web process learns which pages to guard and by which host. A page it
// was not told about (a process started ahead of its window) is guarded by
// the app's own hosted host: the guard errs on the side of stopping.
void WebKitShell::on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  GVariantBuilder pages;
  g_variant_builder_init(&pages, G_VARIANT_TYPE("a{ts}"));
  for (const auto& w : self->windows_) {
    if (!w->open) continue;
    g_variant_builder_add(&pages, "{ts}", static_cast<guint64>(webkit_web_view_get_page_id(w->view)),
                          w->rules.hosted_host.c_str());
  }
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&all, "{sv}", navigation_guard::kInitDataKey,
                        g_variant_new(navigation_guard::kInitDataFormat,
                                      self->config_.settings.hosted_host.c_str(), &pages));
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_builder_end(&all));
}

std::vector<std::string> WebKitShell::notification_origins(const std::string& label) const {
  std::vector<std::string> granted;
  const std::string hosted = "https://" + config_.settings.hosted_host;
  for (const std::string& origin : {std::string(kLocalOrigin), hosted}) {
    if (check_call(config_.permissions, Caller{label, origin}, "notification.notify")) {
      granted.push_back(origin);
    }
  }
  return granted;
}

// WebKit's own notification permission: granted to the origins the table
// grants in some open window, and asked of no one else (an unlisted origin's
// request is refused, see on_permission_request).
void WebKitShell::on_initialize_notification_permissions(WebKitWebContext* context,
                                                         gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  std::set<std::string> origins;
  for (const auto& w : self->windows_) {
    if (!w->open) continue;
    for (std::string& origin : self->notification_origins(w->label)) origins.insert(std::move(origin));
  }
  GList* allowed = nullptr;
  for (const std::string& origin : origins) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

WebKitShell::Window* WebKitShell::window_of(WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w->open && w->view == view) return w.get();
  }
  return nullptr;
}

namespace {

// The navigation-action stage: the request has not been sent, and WebKit
// does not say whether the main frame or a frame is navigating. What the rules
// settle without knowing that is settled here; a navigation that would leave
// the window if the main frame made it goes ahead only to the guard in the
// page's process, which knows the frame and stops it there.
void decide_navigation(WebKitShell::Window& w, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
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
    case NavigationVerdict::Stay: webkit_web_view_load_uri(w.view, uri.c_str()); break;
    case NavigationVerdict::OpenOutside: w.rules.leave(uri, true); break;
    case NavigationVerdict::Cancel: break;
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
    default: return FALSE;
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
    if (w.guarded() && parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      const char* url = nullptr;
      g_variant_get(parameters, "(&s)", &url);
      const Decision* asked = w.decision_for(url);
      w.rules.leave(url, asked != nullptr && asked->user_gesture);
    }
    return TRUE;
  }
  return FALSE;
}

void on_activation(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  w.last_activation.emplace(jsc_value_to_boolean(value) != FALSE, Clock::now());
}

// A hosted page that cannot be loaded (no network, the service down, its
// certificate refused) gives way to the offline page; nothing else shows
// WebKit's error page. Stopped and refused loads are no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.guarded()) return FALSE;
  const bool stopped =
      error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  if (!stopped && failing_uri != nullptr &&
      judge_navigation(failing_uri, w.rules.hosted_host) == NavigationVerdict::Stay) {
    w.show_offline_page();
  }
  return TRUE;
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.guarded()) return FALSE;
  if (failing_uri != nullptr &&
      judge_navigation(failing_uri, w.rules.hosted_host) == NavigationVerdict::Stay) {
    w.show_offline_page();
  }
  return TRUE;
}

// WebKit asks only for origins it was not told about at start: none of them
// has the table's grant.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_page_closed_notification(WebKitNotification* notification, gpointer data) {
  auto* shown = static_cast<ShownNotification*>(data);
  shown->open->erase(shown);
  g_signal_handlers_disconnect_by_data(notification, shown);
  shown->service->close(shown->id);
  g_object_unref(shown->notification);
  delete shown;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.may_notify) {
    webkit_notification_close(notification);
    return TRUE;
  }
  DesktopNotifications& service = w.shell->services().notifications();
  auto* shown = new ShownNotification{WEBKIT_NOTIFICATION(g_object_ref(notification)), &service,
                                      &w.notifications};
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The desktop's side ends with the notification's: clicked it tells the
  // page, closed it closes the page's one (which forgets this link).
  const auto id = service.show(title != nullptr ? title : "", body != nullptr ? body : "",
                               {[notification] { webkit_notification_clicked(notification); },
                                [notification] { webkit_notification_close(notification); }});
  if (!id) {
    g_object_unref(shown->notification);
    delete shown;
    webkit_notification_close(notification);
    return TRUE;
  }
  shown->id = *id;
  w.notifications.insert(shown);
  g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed_notification), shown);
  return TRUE;
}

// The user scripts and handlers of the window's own world.
void add_window_scripts(WebKitUserContentManager* content, const std::vector<std::string>& notify_origins,
                        WebKitShell::Window* w) {
  const std::string signal =
      std::string("script-message-received::") + window_scripts::kActivationHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_activation), w);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, window_scripts::kActivationHandler, window_scripts::kWorldName);
  WebKitUserScript* reporter = webkit_user_script_new_for_world(
      window_scripts::kActivationReporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, window_scripts::kWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, reporter);
  webkit_user_script_unref(reporter);
  const std::string permissions = window_scripts::notification_permissions(notify_origins);
  WebKitUserScript* answers = webkit_user_script_new(
      permissions.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, answers);
  webkit_user_script_unref(answers);
}

// Whether a download the main frame started may be saved: the hosted
// origin's own files and blobs, and data the page made.
bool main_frame_may_save(std::string_view url, std::string_view hosted_host) {
  if (judge_navigation(url, hosted_host) == NavigationVerdict::Stay) return true;
  constexpr std::string_view kBlob = "blob:";
  if (url.size() > kBlob.size() && equals_ascii_case_blind(url.substr(0, kBlob.size()), kBlob)) {
    return judge_navigation(url.substr(kBlob.size()), hosted_host) == NavigationVerdict::Stay;
  }
  constexpr std::string_view kData = "data:";
  return url.size() > kData.size() && equals_ascii_case_blind(url.substr(0, kData.size()), kData);
}

gboolean refuse_destination(WebKitDownload*, gchar*, gpointer) { return TRUE; }

gboolean ask_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  ask_where_to_save(download, static_cast<GtkWindow*>(data), suggested_name);
  return TRUE;
}

}  // namespace

// Every download passes here. One goes ahead only if the main frame of a
// window with rules started it with a user gesture: let through at its
// response, or (a link's download attribute, which skips the response)
// decided at its navigation while the latest user activation was the main
// frame's. Everything else is cancelled before a byte is written.
void WebKitShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  Window* w = self->window_of(webkit_download_get_web_view(download));
  const std::string uri = request_uri(webkit_download_get_request(download));
  bool allowed = false;
  if (w != nullptr && w->guarded()) {
    if (const auto approved = w->approved_downloads.find(uri); approved != w->approved_downloads.end()) {
      w->approved_downloads.erase(approved);
      allowed = true;
    } else if (const Decision* asked = w->decision_for(uri); asked != nullptr) {
      allowed = asked->user_gesture && asked->main_frame_activation &&
                main_frame_may_save(uri, w->rules.hosted_host);
    }
  }
  if (!allowed) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(ask_destination), w->gtk_window);
}

expected<void, std::string> WebKitShell::create_window(const WindowSpec& spec,
                                                       NavigationRules rules) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->shell = this;
  w->label = spec.label;
  w->rules = std::move(rules);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  const std::vector<std::string> notify_origins = notification_origins(spec.label);
  w->may_notify = !notify_origins.empty();
  add_window_scripts(content, notify_origins, w);
  w->bridge = std::make_unique<WebKitBridge>(spec.label, config_.permissions, config_.commands,
                                             services_, scheme_);

  w->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (application_ != nullptr) gtk_window_set_application(w->gtk_window, application_);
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
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_user_message), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
  g_signal_connect(w->view, "show-notification", G_CALLBACK(on_show_notification), w);
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(&WebKitShell::on_destroy), this);

  // Listed before its first load: the web process that load starts learns
  // about this page as it starts.
  windows_.push_back(std::move(owned));
  on_initialize_notification_permissions(context_, this);
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->gtk_window));
  gtk_window_present(w->gtk_window);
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
