#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/expected.hpp"
#include "config/settings.hpp"

typedef struct _NotifyNotification NotifyNotification;

namespace quillmark {

// The desktop's notification service (org.freedesktop.Notifications through
// libnotify), as the app's own: every notification carries the product name,
// the app's icon (its name in the icon theme, the desktop entry's id, and the
// window icon's pixels for services that cannot look either up) and a default
// action, so a click on it comes back. Main thread only.
class DesktopNotifications {
 public:
  using Id = std::uint64_t;
  struct Handlers {
    std::function<void()> clicked;  // the user activated it
    std::function<void()> closed;   // it went away (dismissed, expired, closed by the service)
  };

  explicit DesktopNotifications(const Settings& settings);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Shows one notification; the handlers run on the main thread, at most
  // once each, and never after close() or the end of this object.
  expected<Id, std::string> show(const std::string& title, const std::string& body,
                                 Handlers handlers = {});
  // Takes it off the desktop; its closed handler does not run.
  void close(Id id);

 private:
  struct Shown;
  static void on_action(NotifyNotification* note, char* action, void* data);
  static void on_closed(NotifyNotification* note, void* data);
  void forget(Id id);

  const Settings& settings_;
  bool ready_ = false;
  Id next_id_ = 1;
  std::map<Id, std::unique_ptr<Shown>> shown_;
};

}  // namespace quillmark
