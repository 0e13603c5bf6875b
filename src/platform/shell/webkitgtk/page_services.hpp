#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "bridge/shell_services.hpp"
#include "common/expected.hpp"
#include "config/settings.hpp"
#include "platform/shell/webkitgtk/desktop_notifications.hpp"

namespace quillmark {

// The shell's own services that the page reaches through the bridge, named
// "<service>.<operation>" (os.platform, window.title, notification.notify).
// Only called after the permission check let the call through.
class PageServices {
 public:
  explicit PageServices(const Settings& settings);
  PageServices(const PageServices&) = delete;
  PageServices& operator=(const PageServices&) = delete;

  // The answer as JSON text, or a message for the page.
  expected<std::string, std::string> call(std::string_view name,
                                          std::optional<std::string_view> args_json,
                                          GtkWindow* window, WebKitWebView* view,
                                          std::string_view window_label);

  // notification.notify: shows {title, body} through the desktop's
  // notification service.
  expected<std::string, std::string> notify(std::optional<std::string_view> args_json);

  // The desktop's notification service, as every notification of the app
  // reaches it (the page's Notification interface too).
  DesktopNotifications& notifications() { return notifications_; }

 private:
  const Settings& settings_;
  DesktopNotifications notifications_;
};

// The services as one window's page reaches them.
class WindowPageServices final : public ShellServices {
 public:
  WindowPageServices(PageServices& services, std::string window_label)
      : services_(services), label_(std::move(window_label)) {}

  void attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }
  expected<std::string, std::string> call(std::string_view name,
                                          std::optional<std::string_view> args_json) override {
    return services_.call(name, args_json, window_, view_, label_);
  }

 private:
  PageServices& services_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Operating-system facts, as the os service answers them.
std::string os_platform();
std::string os_family();
std::string os_arch();
std::string os_version();
std::optional<std::string> os_locale();

}  // namespace quillmark
