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

// A web-process extension module embedded in the executable.
struct WebExtensionModule {
  std::string_view file_name;  // "name.so"
  std::span<const std::uint8_t> image;
};

// Writes the modules into a folder of their own under `cache_dir`, named
// after their contents (a file that differs is replaced), and gives the
// folder. WebKit loads every module of one folder per context, so all of a
// context's modules go in together.
expected<std::filesystem::path, std::string> install_web_extensions(
    const std::filesystem::path& cache_dir, std::span<const WebExtensionModule> modules);

// The modules this shell's web processes load: the page-bytes extension.
std::span<const WebExtensionModule> web_extension_modules();

// Lets the web processes of `context` load the modules; call before the
// context loads anything. Without them (they could not be written) large
// byte answers still reach the page, through the local origin.
void enable_web_extensions(WebKitWebContext* context, const std::filesystem::path& cache_dir);

// Hands `bytes` to the web process of `view` for a frame of `origin`. `done`
// gets the token the page entry trades for them, or nothing when the web
// process did not take them (no extension, or one of another version).
using PageBytesSent = std::move_only_function<void(std::optional<std::string> token)>;
void send_bytes_to_page(WebKitWebView* view, const ByteResult& bytes, const std::string& origin,
                        PageBytesSent done);

}  // namespace quillmark
