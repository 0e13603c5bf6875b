#pragma once

// The offline page gives way to the hosted app once it answers again. The
// network monitor says when a network comes back; a service that was down
// on a network that never went (the service's outage, a refused connection,
// a closed one) is only found back by asking: while the offline page shows,
// the window looks now and then (ReturnSchedule) with one HEAD request of
// the hosted root over HTTPS, trusting what the web view trusts and sending
// nothing of the user's (no cookies, no page), and loads the root once the
// service answers with anything but a server error. A capture in progress
// goes on through it all: it never depended on the page.

#include "platform/shell/webkitgtk/shell_window.hpp"

namespace quillmark::webkit_window {

// The offline page is showing (or about to): look again later, unless a
// look is already due. Main thread only.
void watch_for_return(WebKitShell::Window& w);

// A page of the hosted app was committed to: the schedule starts over.
void returned(WebKitShell::Window& w);

// No more looks (the window is going): the timer and the look in flight go.
void stop_watching_for_return(WebKitShell::Window& w);

}  // namespace quillmark::webkit_window
