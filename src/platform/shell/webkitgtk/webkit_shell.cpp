#include "platform/shell/webkitgtk/webkit_shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "common/log.hpp"
#include "common/private_files.hpp"
#include "common/stdio_file.hpp"
#include "platform/shell/webkitgtk/navigation_guard_protocol.hpp"
#include "platform/shell/webkitgtk/shell_window.hpp"
#include "platform/shell/webkitgtk/web_extensions.hpp"
#include "platform/shell/webkitgtk/webkit_ptr.hpp"
#include "platform/shell/webkitgtk/webview_folders.hpp"
#include "platform/shell/webkitgtk/window_context_menu.hpp"
#include "platform/shell/webkitgtk/window_downloads.hpp"
#include "platform/shell/webkitgtk/window_keys.hpp"
#include "platform/shell/webkitgtk/window_navigation.hpp"
#include "platform/shell/webkitgtk/window_notifications.hpp"
#include "platform/shell/webkitgtk/window_scripts.hpp"
#include "window/embedded_assets.hpp"
#include "window/window_preferences.hpp"

namespace quillmark {
namespace {

// The process's one GtkApplication, made and registered with the first shell
// and kept for the life of the process: the desktop knows one application
// per process, however many shells a test makes. Nothing when the
// identifier is no valid application id (the windows then belong to none).
expected<GtkApplication*, std::string> process_application(const std::string& identifier) {
  static GtkApplication* application = nullptr;
  if (application != nullptr || !g_application_id_is_valid(identifier.c_str())) return application;
  auto made = adopt_ref(gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  GErrorPtr error;
  if (!g_application_register(G_APPLICATION(made.get()), nullptr, error.out())) {
    return unexpected("the application could not start: " +
                      std::string(error ? error->message : "unknown failure"));
  }
  application = made.release();  // kept for the life of the process
  return application;
}

// A list of GObjects, each one owned.
void free_object_list(GList* objects) {
  g_list_free_full(objects, g_object_unref);
}
using GObjectList = GOwned<GList, free_object_list>;

// Cookies that carry an expiry outlive the process (a hosted app's sign-in
// is one), in WebKit's SQLite store inside the web view's data folder; session
// cookies end with it. The file is made before WebKit opens it, so that it
// is private from its first byte (SQLite gives its journals the file's mode).
void keep_cookies(WebKitWebsiteDataManager* data, const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kCookieFileName;
  std::error_code made;
  std::filesystem::create_directories(data_dir.parent_path(), made);
  create_private_directory(data_dir);
  if (std::filesystem::exists(file, made)) {
    narrow_to_owner(file);
  } else if (std::FILE* empty = open_private_file(file); empty != nullptr) {
    std::fclose(empty);
  }
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// The window's icon at every size the package installs, so that a task
// switcher or dock draws it sharp at 48 or 64 pixels as well as a title bar
// at 16.
void set_window_icons(GtkWindow* window) {
  GObjectList icons;
  for (const WindowIconPng& png : window_icon_pngs()) {
    const auto stream = adopt_ref(g_memory_input_stream_new_from_data(
        png.bytes.data(), static_cast<gssize>(png.bytes.size()), nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr);
    if (pixbuf != nullptr) icons.reset(g_list_append(icons.release(), pixbuf));
  }
  gtk_window_set_icon_list(window, icons.get());
}

}  // namespace

WebKitShell::WebKitShell(WebKitShellConfig config)
    : config_(std::move(config)),
      services_(config_.settings),
      zoom_(config_.preferences_file.empty()
                ? kDefaultZoom
                : load_window_preferences(config_.preferences_file).zoom) {}

void WebKitShell::set_return_schedule(ReturnSchedule schedule) {
  return_schedule_ = schedule;
  for (const auto& w : windows_) w->return_schedule = schedule;
}

void WebKitShell::set_zoom(double level) {
  zoom_ = sane_zoom(level);
  for (const auto& w : windows_) {
    if (w->open) webkit_web_view_set_zoom_level(w->view, zoom_);
  }
  if (config_.preferences_file.empty()) return;
  if (const std::error_code saved =
          save_window_preferences(config_.preferences_file, WindowPreferences{zoom_})) {
    log_warning("preferences-not-saved", "window preferences could not be saved to ",
                config_.preferences_file.string(), ": ", saved.message());
  }
}

WebKitShell::~WebKitShell() {
  for (auto& w : windows_) webkit_window::disconnect_navigation(*w);
  for (auto& w : windows_) {
    // The page's notifications stay on the desktop; our ends of them go
    // before the service they would call.
    w->notifications.clear();
  }
  for (auto& w : windows_) {
    if (w->open) {
      w->open = false;
      gtk_widget_destroy(GTK_WIDGET(w->gtk_window));
    }
  }
  loop_.reset();
  context_.reset();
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
  const std::string cache_dir = shell->config_.cache_dir.empty()
                                    ? (std::filesystem::path(g_get_user_cache_dir()) /
                                       shell->config_.settings.identifier / "webview")
                                          .string()
                                    : shell->config_.cache_dir.string();
  // The hosted app's storage and cache are the user's alone, and so is all
  // WebKit's processes write later.
  keep_web_process_files_private();
  for (const std::string& folder : {data_dir, cache_dir}) {
    if (auto made = make_private_tree(folder); !made) {
      log_warning("webview-folder-not-private",
                  "the web view's folder is not private: ", made.error());
    }
  }
  const auto data = adopt_ref(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  keep_cookies(data.get(), shell->config_.data_dir);
  shell->context_ = adopt_ref(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = shell->context_.get();
  // Web content runs in bubblewrap: a compromised renderer sees no more of
  // the user's files than the web view needs.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  shell->scheme_.register_on(context);

  // The web processes' own halves: the navigation guard, and the channel
  // that moves large byte answers (a WAV file) into the page. The package's,
  // or a private copy beside the cache.
  enable_web_extensions(context,
                        web_extension_places(shell->config_.cache_dir.empty()
                                                 ? std::filesystem::path(g_get_user_cache_dir()) /
                                                       shell->config_.settings.identifier
                                                 : shell->config_.cache_dir),
                        shell->extensions_folder_);
  g_signal_connect(context, "initialize-web-extensions",
                   G_CALLBACK(&WebKitShell::on_initialize_web_extensions), shell.get());
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(&WebKitShell::on_initialize_notification_permissions), shell.get());
  g_signal_connect(context, "download-started", G_CALLBACK(&WebKitShell::on_download_started),
                   shell.get());

  webkit_window::register_stopped_scheme(context);

  if (auto trusted = shell->config_.trust->apply(context); !trusted) {
    return unexpected(std::move(trusted.error()));
  }
  shell->loop_.reset(g_main_loop_new(nullptr, FALSE));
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
  if (!any_open && g_main_loop_is_running(self->loop_.get())) g_main_loop_quit(self->loop_.get());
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
    g_variant_builder_add(&pages, "{ts}",
                          static_cast<guint64>(webkit_web_view_get_page_id(w->view)),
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
void WebKitShell::on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  std::set<std::string> origins;
  for (const auto& w : self->windows_) {
    if (!w->open) continue;
    for (std::string& origin : self->notification_origins(w->label))
      origins.insert(std::move(origin));
  }
  SecurityOrigins allowed;
  for (const std::string& origin : origins) {
    allowed.reset(g_list_prepend(allowed.release(),
                                 webkit_security_origin_new_for_uri((origin + "/").c_str())));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

WebKitShell::Window* WebKitShell::window_of(WebKitWebView* view) const {
  for (const auto& w : windows_) {
    if (w->open && w->view == view) return w.get();
  }
  return nullptr;
}

namespace {

// The user scripts and handlers of the window's own world.
void add_window_scripts(WebKitUserContentManager* content,
                        const std::vector<std::string>& notify_origins, WebKitShell::Window* w) {
  const std::string signal =
      std::string("script-message-received::") + window_scripts::kActivationHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(webkit_window::on_activation), w);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content, window_scripts::kActivationHandler, window_scripts::kWorldName);
  const UserScriptPtr reporter(webkit_user_script_new_for_world(
      window_scripts::kActivationReporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, window_scripts::kWorldName, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, reporter.get());
  const std::string permissions = window_scripts::notification_permissions(notify_origins);
  const UserScriptPtr answers(
      webkit_user_script_new(permissions.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, answers.get());
}

}  // namespace

void WebKitShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebKitShell*>(data);
  webkit_window::decide_download(self->window_of(webkit_download_get_web_view(download)), download);
}

expected<void, std::string> WebKitShell::create_window(const WindowSpec& spec,
                                                       NavigationRules rules) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->shell = this;
  w->label = spec.label;
  w->rules = std::move(rules);
  w->return_schedule = return_schedule_;

  const auto content = adopt_ref(webkit_user_content_manager_new());
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "user-content-manager", content.get(), nullptr));
  const std::vector<std::string> notify_origins = notification_origins(spec.label);
  w->may_notify = !notify_origins.empty();
  add_window_scripts(content.get(), notify_origins, w);
  w->bridge = std::make_unique<WebKitBridge>(spec.label, config_.permissions, config_.commands,
                                             services_, scheme_);

  w->gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (application_ != nullptr) gtk_window_set_application(w->gtk_window, application_);
  gtk_window_set_title(w->gtk_window, spec.title.c_str());
  gtk_window_set_default_size(w->gtk_window, spec.inner_width, spec.inner_height);
  gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.min_inner_width, spec.min_inner_height);
  set_window_icons(w->gtk_window);
  webkit_web_view_set_zoom_level(w->view, zoom_);
  gtk_container_add(GTK_CONTAINER(w->gtk_window), GTK_WIDGET(w->view));

  w->bridge->attach(w->gtk_window, w->view);
  webkit_window::connect_navigation(*w);
  webkit_window::connect_notifications(*w);
  webkit_window::connect_keys(*w);
  webkit_window::connect_context_menu(w->view);
  g_signal_connect(w->gtk_window, "destroy", G_CALLBACK(&WebKitShell::on_destroy), this);

  // Listed before its first load: the web process that load starts learns
  // about this page as it starts.
  windows_.push_back(std::move(owned));
  on_initialize_notification_permissions(context_.get(), this);
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->gtk_window));
  gtk_window_present(w->gtk_window);
  return {};
}

expected<void, std::string> WebKitShell::run_event_loop() {
  const bool any_open =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->open; });
  if (any_open) g_main_loop_run(loop_.get());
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
