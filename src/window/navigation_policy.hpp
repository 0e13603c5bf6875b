#pragma once

#include <string_view>

#include "window/link_opener.hpp"

namespace quillmark {

// True when one of the query's form-encoded keys decodes to exactly
// "desktop-sign-in": the hosted app's mark for a hand-off to the browser.
bool has_sign_in_key(std::string_view query);

enum class NavigationVerdict {
  Stay,         // load it in the window
  OpenOutside,  // cancel, and give it to the system's default handler
  Cancel,       // cancel; nothing opens
};

NavigationVerdict judge_navigation(std::string_view url, std::string_view hosted_host);

// Whether `url` may be what one of the hosted page's own frames loads (a
// cross-origin embed, a data: or blob: document). When a navigation can't be
// told apart as the main frame's until its response arrives, the shell asks
// this first and keeps such URLs for a decision at the response: main-frame
// ones then go through allow_navigation, frame content loads where it is.
bool may_be_frame_content(std::string_view url, std::string_view hosted_host);

// The main window's navigation handler: true lets the web view navigate.
// Addresses that belong outside are handed to `opener` and cancelled.
bool allow_navigation(std::string_view url, std::string_view hosted_host, LinkOpener& opener);

}  // namespace quillmark
