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

#include "commands/command_result.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Hands `bytes` to the web process of `view` for a frame of `origin`. `done`
// gets the token the page entry trades for them, or nothing when the web
// process did not take them (no extension, or one of another version).
using PageBytesSent = std::move_only_function<void(std::optional<std::string> token)>;
void send_bytes_to_page(WebKitWebView* view, const ByteResult& bytes, const std::string& origin,
                        PageBytesSent done);

}  // namespace quillmark
