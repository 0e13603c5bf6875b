#include "platform/shell/webkitgtk/desktop_notifications.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "window/embedded_assets.hpp"

namespace quillmark {

// One notification on the desktop, from show() until it closes.
struct DesktopNotifications::Shown {
  DesktopNotifications* owner;
  Id id;
  GRef<NotifyNotification> note;
  Handlers handlers;
  gulong closed_handler = 0;

  Shown(DesktopNotifications* o, Id i, GRef<NotifyNotification> n, Handlers h)
      : owner(o), id(i), note(std::move(n)), handlers(std::move(h)) {}
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;
  // Only our end of it goes: the notification stays on the desktop.
  ~Shown() {
    if (closed_handler != 0) g_signal_handler_disconnect(note.get(), closed_handler);
    notify_notification_clear_actions(note.get());
  }
};

DesktopNotifications::DesktopNotifications(const Settings& settings) : settings_(settings) {}

DesktopNotifications::~DesktopNotifications() {
  shown_.clear();
  if (ready_) notify_uninit();
}

expected<DesktopNotifications::Id, std::string> DesktopNotifications::show(const std::string& title,
                                                                           const std::string& body,
                                                                           Handlers handlers) {
  if (!ready_) {
    ready_ = notify_init(settings_.product_name.c_str()) != FALSE;
    if (!ready_) return unexpected(std::string("Desktop notifications are unavailable."));
    // libnotify names the image hint after the service's version, which it
    // learns only once it has talked to the service: ask it first, so that
    // even the first notification carries the current name.
    notify_get_server_info(nullptr, nullptr, nullptr, nullptr);
  }
  auto shown =
      std::make_unique<Shown>(this, next_id_++,
                              adopt_ref(notify_notification_new(title.c_str(), body.c_str(),
                                                                settings_.package_name.c_str())),
                              std::move(handlers));
  NotifyNotification* note = shown->note.get();
  notify_notification_set_app_name(note, settings_.product_name.c_str());
  notify_notification_set_hint(note, "desktop-entry",
                               g_variant_new_string(settings_.identifier.c_str()));
  const auto icon = window_icon_rgba();
  const auto pixels =
      adopt_ref(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                         kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr));
  notify_notification_set_image_from_pixbuf(note, pixels.get());

  notify_notification_add_action(note, "default", "Open", &DesktopNotifications::on_action,
                                 shown.get(), nullptr);
  shown->closed_handler =
      g_signal_connect(note, "closed", G_CALLBACK(&DesktopNotifications::on_closed), shown.get());
  GErrorPtr error;
  if (!notify_notification_show(note, error.out())) {
    return unexpected("Could not show the notification: " +
                      std::string(error ? error->message : "the notification was not shown"));
  }
  const Id id = shown->id;
  shown_.emplace(id, std::move(shown));
  return id;
}

void DesktopNotifications::close(Id id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  const GRef<NotifyNotification> note = found->second->note;
  forget(id);
  // Closing is a D-Bus call; a service that went away leaves nothing to close.
  GErrorPtr error;
  notify_notification_close(note.get(), error.out());
}

void DesktopNotifications::forget(Id id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  // Out of the table before it goes: its end may run code that looks there.
  const auto shown = std::move(found->second);
  shown_.erase(found);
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
