/*
 * Filters the context menu just before it is shown. The signal handler passes the menu through a
 * single walk that collects unwanted stock items and the separators they orphan, removes them, and
 * then suppresses the menu if it is empty.
 */
#include "platform/shell/webkitgtk/window_context_menu.hpp"

#include <vector>

namespace quillmark::webkit_window {

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return false;
    // Custom items and actions not listed above are kept.
    default:
      return true;
  }
}

void remove_browser_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> gone;
  bool separator_may_follow = false;  // an item was kept since the last separator
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator is held back until a kept item follows it. In Copy, separator, Reload,
      // separator, Paste, the first separator waits, the second is dropped because nothing was
      // kept in between, and Paste confirms the first. With nothing kept yet, a leading separator
      // is dropped too.
      if (separator_may_follow) {
        pending_separator = item;
        separator_may_follow = false;
      } else {
        gone.push_back(item);
      }
      continue;
    }
    if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      gone.push_back(item);
      continue;
    }
    pending_separator = nullptr;  // it separates two kept items: it stays
    separator_may_follow = true;
  }
  if (pending_separator != nullptr) gone.push_back(pending_separator);  // at the end
  // Removal waits until the walk is over, since it changes the list being walked.
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
}

namespace {

// Returning TRUE tells WebKit not to show the menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  remove_browser_items(menu);
  // Nothing left (a right click on a bare page): no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void connect_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace quillmark::webkit_window
