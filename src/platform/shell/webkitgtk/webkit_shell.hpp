#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_surface.hpp"
#include "config/settings.hpp"
#include "platform/shell/webkitgtk/gio_link_opener.hpp"
#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/local_scheme.hpp"
#include "platform/shell/webkitgtk/page_services.hpp"
#include "platform/shell/webkitgtk/tls_trust.hpp"
#include "platform/shell/webkitgtk/web_extensions.hpp"
#include "platform/shell/webkitgtk/webkit_bridge.hpp"
#include "window/permission_manifest.hpp"
#include "window/return_schedule.hpp"
#include "window/shell.hpp"

namespace quillmark {

// WebKit's cookie store, in the web view's data folder.
inline constexpr char kCookieFileName[] = "cookies.sqlite";

struct WebKitShellConfig {
  const Settings& settings;
  const ResolvedPermissions& permissions;
  CommandSurface& commands;
  // Where the web view keeps cookies and storage between runs, and its cache.
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;  // empty: the user's cache folder
  // What its TLS trusts: the system's store, unless a test or development
  // build says otherwise.
  std::shared_ptr<const TlsTrust> trust = std::make_shared<SystemTlsTrust>();
  // Where the window's preferences (its page zoom) are kept between runs;
  // empty: not kept.
  std::filesystem::path preferences_file = {};
};

// The shell on GTK 3 and WebKitGTK: sandboxed web processes, the local
// origin, the page bridge and the navigation rules of each window.
class WebKitShell final : public Shell {
 public:
  // Fails when GTK cannot start (no display), the navigation guard is missing
  // or the trust cannot be applied.
  static expected<std::unique_ptr<WebKitShell>, std::string> create(WebKitShellConfig config);
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  LinkOpener& link_opener() override { return opener_; }
  expected<void, std::string> create_window(const WindowSpec& spec, NavigationRules rules) override;
  expected<void, std::string> run_event_loop() override;

  // For tests and benchmarks that drive the page themselves.
  WebKitWebView* web_view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;
  LocalScheme& local_scheme() { return scheme_; }
  WebKitBridge* bridge(std::string_view label) const;
  PageServices& services() { return services_; }
  const Settings& settings() const { return config_.settings; }
  const TlsTrust& tls_trust() const { return *config_.trust; }
  // For tests: the offline page looks for the hosted app on `schedule` from
  // now on, in every window.
  void set_return_schedule(ReturnSchedule schedule);

  // The page zoom of every window, kept between runs.
  double zoom() const { return zoom_; }
  void set_zoom(double level);

  // One open window and what its signal handlers need.
  struct Window;

 private:
  explicit WebKitShell(WebKitShellConfig config);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data);
  static void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer data);
  // The origins whose pages the permission table lets show notifications in
  // a window with this label.
  std::vector<std::string> notification_origins(const std::string& label) const;
  Window* window_of(WebKitWebView* view) const;

  WebKitShellConfig config_;
  GRef<WebKitWebContext> context_;
  GtkApplication* application_ = nullptr;  // the process's, not owned
  GMainLoopPtr loop_;
  GioLinkOpener opener_;
  LocalScheme scheme_;
  PageServices services_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::optional<PrivateModuleFolder> extensions_folder_;  // held while the context lives
  double zoom_;
  ReturnSchedule return_schedule_;  // each new window's
};

}  // namespace quillmark
