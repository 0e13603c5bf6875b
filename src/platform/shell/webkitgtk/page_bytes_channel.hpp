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

// The extension as built with this executable (generated at build time), so
// a self-update that replaces the executable brings its own extension.
std::span<const std::uint8_t> page_bytes_extension_image();

// Writes the extension into a folder of its own under `cache_dir`, once per
// build of it (a file that differs is replaced), and gives the folder.
expected<std::filesystem::path, std::string> install_page_bytes_extension(
    const std::filesystem::path& cache_dir);

// Lets the web processes of `context` load the extension; call before the
// context loads anything. Without it (it could not be written) large byte
// answers still reach the page, through the local origin.
void enable_page_bytes(WebKitWebContext* context, const std::filesystem::path& cache_dir);

// Hands `bytes` to the web process of `view` for a frame of `origin`. `done`
// gets the token the page entry trades for them, or nothing when the web
// process did not take them (no extension, or one of another version).
using PageBytesSent = std::move_only_function<void(std::optional<std::string> token)>;
void send_bytes_to_page(WebKitWebView* view, const ByteResult& bytes, const std::string& origin,
                        PageBytesSent done);

}  // namespace quillmark
