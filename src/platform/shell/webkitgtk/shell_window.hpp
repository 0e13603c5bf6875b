#pragma once

// One open window of the WebKit shell and what its signal handlers need: the
// navigation decisions it remembers, its page's notifications, its bridge.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/webkitgtk/desktop_notifications.hpp"
#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "platform/shell/webkitgtk/webkit_bridge.hpp"
#include "platform/shell/webkitgtk/webkit_shell.hpp"
#include "window/offline_reason.hpp"
#include "window/return_schedule.hpp"
#include "window/shell.hpp"

namespace quillmark {
namespace webkit_window {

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

inline const char* request_uri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// The offline page, told where Retry goes and why it shows.
std::string offline_page_url(const std::string& hosted_root, OfflineReason reason);

// One of the page's notifications on the desktop, until either side closes it.
struct ShownNotification;
// A window's notifications on the desktop, each held until it closes.
using OpenNotifications = std::map<const ShownNotification*, std::unique_ptr<ShownNotification>>;
struct ShownNotification {
  GRef<WebKitNotification> notification;
  DesktopNotifications* service;
  OpenNotifications* open;  // the window's
  DesktopNotifications::Id id = 0;

  ShownNotification(GRef<WebKitNotification> n, DesktopNotifications* s, OpenNotifications* o)
      : notification(std::move(n)), service(s), open(o) {}
  ShownNotification(const ShownNotification&) = delete;
  ShownNotification& operator=(const ShownNotification&) = delete;
  ~ShownNotification() { g_signal_handlers_disconnect_by_data(notification.get(), this); }
};

}  // namespace webkit_window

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
  std::deque<webkit_window::Decision> decisions;
  std::optional<std::pair<bool, webkit_window::Clock::time_point>>
      last_activation;  // main frame?, when
  // A page of the shell's own it is loading in the main frame (the offline page).
  std::string own_page;
  // The address last loaded again after its certificate was allowed anew.
  std::string trust_retried;
  // Main-frame downloads let through at their response, not yet started.
  std::multiset<std::string> approved_downloads;
  bool may_notify = false;
  webkit_window::OpenNotifications notifications;
  // The network monitor's "network-changed" handler: while the offline page
  // shows, a network that comes back loads the hosted root again.
  gulong network_changed = 0;
  // While the offline page shows, the looks at whether the hosted app is
  // back (window_return.hpp): when the next is due, and the one in flight.
  ReturnSchedule return_schedule;
  guint return_timer = 0;
  GRef<SoupSession> return_session;
  GRef<SoupMessage> return_look;
  GRef<GCancellable> return_cancel;

  bool guarded() const { return !rules.hosted_host.empty(); }

  bool activation_in_main_frame(webkit_window::Clock::time_point now) const {
    return last_activation && last_activation->first &&
           now - last_activation->second < webkit_window::kActivationMemory;
  }

  void remember(std::string url, bool user_gesture) {
    const auto now = webkit_window::Clock::now();
    while (!decisions.empty() && (decisions.size() >= webkit_window::kDecisionsKept ||
                                  now - decisions.front().at > webkit_window::kDecisionMemory)) {
      decisions.pop_front();
    }
    decisions.push_back({std::move(url), user_gesture, activation_in_main_frame(now), now});
  }

  const webkit_window::Decision* decision_for(std::string_view url) const {
    const auto now = webkit_window::Clock::now();
    for (auto it = decisions.rbegin(); it != decisions.rend(); ++it) {
      if (it->url == url && now - it->at <= webkit_window::kDecisionMemory) return &*it;
    }
    return nullptr;
  }

  std::string hosted_root() const { return "https://" + rules.hosted_host + "/"; }

  void show_offline_page(OfflineReason reason) {
    own_page = webkit_window::offline_page_url(hosted_root(), reason);
    webkit_web_view_load_uri(view, own_page.c_str());
  }

  bool showing_offline_page() const {
    const char* shown = webkit_web_view_get_uri(view);
    return !own_page.empty() && shown != nullptr && own_page == shown;
  }
};

}  // namespace quillmark
