#pragma once

// The window's own keys: page zoom with Ctrl+plus (or Ctrl+equal, the same
// key unshifted), Ctrl+minus and Ctrl+0, on the main keyboard or the keypad.

#include <gdk/gdk.h>

#include <optional>

#include "platform/shell/webkitgtk/shell_window.hpp"
#include "window/page_zoom.hpp"

namespace quillmark::webkit_window {

// The zoom step a key press asks for, if any.
std::optional<ZoomStep> zoom_step_of(guint keyval, GdkModifierType state);

// Connects the window's key handler: the keys above act before the page
// sees them.
void connect_keys(WebKitShell::Window& w);

}  // namespace quillmark::webkit_window
