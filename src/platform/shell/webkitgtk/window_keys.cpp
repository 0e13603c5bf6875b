#include "platform/shell/webkitgtk/window_keys.hpp"

#include <gtk/gtk.h>

namespace quillmark::webkit_window {

std::optional<ZoomStep> zoom_step_of(guint keyval, GdkModifierType state) {
  // Ctrl, with or without Shift (plus is a shifted key on many layouts);
  // any other modifier makes it another shortcut.
  const auto modifiers =
      static_cast<guint>(state) & static_cast<guint>(gtk_accelerator_get_default_mod_mask());
  if ((modifiers & ~static_cast<guint>(GDK_SHIFT_MASK)) != static_cast<guint>(GDK_CONTROL_MASK)) {
    return std::nullopt;
  }
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomStep::In;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return ZoomStep::Out;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // keypad 0 with Num Lock off
      return ZoomStep::Reset;
    default:
      return std::nullopt;
  }
}

namespace {

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& w = *static_cast<WebKitShell::Window*>(data);
  const auto step = zoom_step_of(event->keyval, static_cast<GdkModifierType>(event->state));
  if (!step) return FALSE;
  w.shell->set_zoom(step_zoom(w.shell->zoom(), *step));
  return TRUE;
}

}  // namespace

void connect_keys(WebKitShell::Window& w) {
  // On the window, whose handlers run before it hands the key to the view.
  g_signal_connect(w.gtk_window, "key-press-event", G_CALLBACK(on_key_press), &w);
}

}  // namespace quillmark::webkit_window
