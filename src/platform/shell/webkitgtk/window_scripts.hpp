#pragma once

#include <string>
#include <vector>

namespace quillmark::window_scripts {

// The window's own script world (apart from the bridge's) and the handler in
// it that hears of user activations.
inline constexpr char kWorldName[] = "quillmark-window";
inline constexpr char kActivationHandler[] = "quillmark-activation";

// Runs in the window's world of every frame: reports each trusted pointer or
// key press to the activation handler as true (the main frame) or false (a
// frame), before the page's own listeners see it. The shell uses the latest
// report to tell which frame a user gesture belongs to.
extern const char kActivationReporter[];

// Runs in the page's world of every frame, before the page's scripts: makes
// the standard Notification interface answer permission questions the way
// the permission table does for the frame's origin: "granted" for the given
// origins, "denied" for every other (WebKit's own answers say "default" and
// refuse requests made without a gesture). Showing, clicking and closing stay
// WebKit's own, which the shell routes to the desktop's notification service.
std::string notification_permissions(const std::vector<std::string>& granted_origins);

}  // namespace quillmark::window_scripts
