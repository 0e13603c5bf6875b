#include "platform/shell/webkitgtk/desktop_notifications.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include "window/embedded_assets.hpp"

namespace quillmark {

// One notification on the desktop, from show() until it closes.
struct DesktopNotifications::Shown {
  DesktopNotifications* owner;
  Id id;
  NotifyNotification* note;
  Handlers handlers;
  gulong closed_handler = 0;
};

DesktopNotifications::DesktopNotifications(const Settings& settings) : settings_(settings) {}

DesktopNotifications::~DesktopNotifications() {
  // Notifications stay on the desktop; only our end of them goes.
  for (auto& [id, shown] : shown_) {
    g_signal_handler_disconnect(shown->note, shown->closed_handler);
    notify_notification_clear_actions(shown->note);
    g_object_unref(shown->note);
    delete shown;
  }
  if (ready_) notify_uninit();
}

expected<DesktopNotifications::Id, std::string> DesktopNotifications::show(
    const std::string& title, const std::string& body, Handlers handlers) {
  if (!ready_) {
    ready_ = notify_init(settings_.product_name.c_str()) != FALSE;
    if (!ready_) return unexpected(std::string("Desktop notifications are unavailable."));
    // libnotify names the image hint after the service's version, which it
    // learns only once it has talked to the service: ask it first, so that
    // even the first notification carries the current name.
    notify_get_server_info(nullptr, nullptr, nullptr, nullptr);
  }
  NotifyNotification* note =
      notify_notification_new(title.c_str(), body.c_str(), settings_.package_name.c_str());
  notify_notification_set_app_name(note, settings_.product_name.c_str());
  notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(settings_.identifier.c_str()));
  const auto icon = window_icon_rgba();
  GdkPixbuf* pixels = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               kWindowIconSize, kWindowIconSize,
                                               kWindowIconSize * 4, nullptr, nullptr);
  notify_notification_set_image_from_pixbuf(note, pixels);
  g_object_unref(pixels);

  auto* shown = new Shown{this, next_id_++, note, std::move(handlers)};
  notify_notification_add_action(note, "default", "Open", &DesktopNotifications::on_action,
                                 shown, nullptr);
  shown->closed_handler =
      g_signal_connect(note, "closed", G_CALLBACK(&DesktopNotifications::on_closed), shown);
  GError* error = nullptr;
  if (!notify_notification_show(note, &error)) {
    std::string message = error != nullptr ? error->message : "the notification was not shown";
    g_clear_error(&error);
    g_signal_handler_disconnect(note, shown->closed_handler);
    notify_notification_clear_actions(note);
    g_object_unref(note);
    delete shown;
    return unexpected("Could not show the notification: " + message);
  }
  shown_.emplace(shown->id, shown);
  return shown->id;
}

void DesktopNotifications::close(Id id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  NotifyNotification* note = found->second->note;
  g_object_ref(note);
  forget(id);
  // Closing is a D-Bus call; a service that went away leaves nothing to close.
  GError* error = nullptr;
  if (!notify_notification_close(note, &error)) g_clear_error(&error);
  g_object_unref(note);
}

void DesktopNotifications::forget(Id id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  Shown* shown = found->second;
  shown_.erase(found);
  g_signal_handler_disconnect(shown->note, shown->closed_handler);
  notify_notification_clear_actions(shown->note);
  g_object_unref(shown->note);
  delete shown;
}

void DesktopNotifications::on_action(NotifyNotification*, char* action, void* data) {
  auto* shown = static_cast<Shown*>(data);
  if (g_strcmp0(action, "default") != 0 || !shown->handlers.clicked) return;
  // The handler may close the notification (and so free `shown`): take it first.
  const auto clicked = std::move(shown->handlers.clicked);
  clicked();
}

void DesktopNotifications::on_closed(NotifyNotification*, void* data) {
  auto* shown = static_cast<Shown*>(data);
  auto closed = std::move(shown->handlers.closed);
  shown->owner->forget(shown->id);
  if (closed) closed();
}

}  // namespace quillmark
