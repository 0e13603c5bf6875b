#pragma once

// The page's notifications (the web's Notification interface): shown through
// the desktop's service when the permission table lets the page notify,
// refused otherwise; each side's closing closes the other's.

#include "platform/shell/webkitgtk/shell_window.hpp"

namespace quillmark::webkit_window {

void connect_notifications(WebKitShell::Window& w);

}  // namespace quillmark::webkit_window
