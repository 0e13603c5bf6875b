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

// Whether a frame of the page (never the main frame) may load `url`: the
// hosted host's own pages (not a sign-in address), https pages of any other
// host, and documents of the page's own making (data:, blob:, about:srcdoc).
// Everything else is cancelled without a word: a frame opens nothing outside.
bool frame_may_load(std::string_view url, std::string_view hosted_host);

// A document the page makes itself (data:, blob:, about:srcdoc): loading it
// sends no request anywhere, so which frame loads it may be decided later.
bool is_page_made_document(std::string_view url);

// The main window's navigation handler: true lets the web view navigate.
// Addresses that belong outside are handed to `opener` and cancelled.
bool allow_navigation(std::string_view url, std::string_view hosted_host, LinkOpener& opener);

}  // namespace quillmark
