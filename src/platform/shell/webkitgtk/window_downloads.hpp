#pragma once

// Downloads: which may go ahead, and where they are saved (the user's
// choice, in a save dialog).

#include <webkit2/webkit2.h>

#include "platform/shell/webkitgtk/shell_window.hpp"

namespace quillmark::webkit_window {

// Every download passes here. One goes ahead only if the main frame of a
// window with rules started it with a user gesture: let through at its
// response, or (a link's download attribute, which skips the response)
// decided at its navigation while the latest user activation was the main
// frame's. Everything else is cancelled before a byte is written.
// `w` is the window whose view started it, if any.
void decide_download(WebKitShell::Window* w, WebKitDownload* download);

}  // namespace quillmark::webkit_window
