#pragma once

// The page's context menu as an app's, not a browser's: no history (Back,
// Forward), no Stop or Reload, nothing that opens another window. Editing,
// copying, spelling and the page's own items stay.

#include <webkit2/webkit2.h>

namespace quillmark::webkit_window {

// Whether an item of WebKit's with this action stays in the menu.
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Takes the browser's items out of `menu`, and the separators that would be
// left at either end or next to one another.
void remove_browser_items(WebKitContextMenu* menu);

void connect_context_menu(WebKitWebView* view);

}  // namespace quillmark::webkit_window
