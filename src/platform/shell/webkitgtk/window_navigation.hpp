#pragma once

// The navigation rules of a window as WebKit asks about them: its policy
// decisions, the guard's reports from the page's process, new-window
// requests and failed loads (which give way to the offline page).

#include <webkit2/webkit2.h>

#include "platform/shell/webkitgtk/shell_window.hpp"

namespace quillmark::webkit_window {

// Where the guard sends a main-frame request it stopped: registered once on
// the shell's context.
void register_stopped_scheme(WebKitWebContext* context);

// Connects the window's view to the handlers of its navigation, and the
// window to the system's network monitor.
void connect_navigation(WebKitShell::Window& w);
// Lets go of what outlives the view (the network monitor's handler).
void disconnect_navigation(WebKitShell::Window& w);

// The activation reporter's message handler (window_scripts.hpp): which
// frame the latest user activation was in. `data` is the window.
void on_activation(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                   gpointer data);

}  // namespace quillmark::webkit_window
