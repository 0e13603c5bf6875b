#pragma once

// The window's side of the web-process extension that moves large byte
// answers into the page (page_bytes_protocol.hpp).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/shell/webkitgtk/page_bytes_copy.hpp"

namespace quillmark {

// Hands the bytes of `copy` to the web process of `view` for a frame of
// `origin`. `done` gets the token the page entry trades for them, or
// nothing when the web process did not take them (no copy, no extension,
// or one of another version).
using PageBytesSent = std::move_only_function<void(std::optional<std::string> token)>;
void send_bytes_to_page(WebKitWebView* view, SealedCopy copy, const std::string& origin,
                        PageBytesSent done);

}  // namespace quillmark
