#include "platform/shell/webkitgtk/window_notifications.hpp"

#include <memory>

namespace quillmark::webkit_window {
namespace {

// WebKit asks only for origins it was not told about at start: none of them
// has the table's grant.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_page_closed_notification(WebKitNotification*, gpointer data) {
  const auto* shown = static_cast<const ShownNotification*>(data);
  DesktopNotifications* service = shown->service;
  const auto id = shown->id;
  shown->open->erase(shown);
  service->close(id);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  if (!w.may_notify) {
    webkit_notification_close(notification);
    return TRUE;
  }
  DesktopNotifications& service = w.shell->services().notifications();
  auto shown =
      std::make_unique<ShownNotification>(add_ref(notification), &service, &w.notifications);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The desktop's side ends with the notification's: clicked it tells the
  // page, closed it closes the page's one (which forgets this link).
  const auto id = service.show(title != nullptr ? title : "", body != nullptr ? body : "",
                               {[notification] { webkit_notification_clicked(notification); },
                                [notification] { webkit_notification_close(notification); }});
  if (!id) {
    webkit_notification_close(notification);
    return TRUE;
  }
  shown->id = *id;
  g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed_notification), shown.get());
  const ShownNotification* key = shown.get();
  w.notifications.emplace(key, std::move(shown));
  return TRUE;
}

}  // namespace

void connect_notifications(WebKitShell::Window& w) {
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
  g_signal_connect(w.view, "show-notification", G_CALLBACK(on_show_notification), &w);
}

}  // namespace quillmark::webkit_window
