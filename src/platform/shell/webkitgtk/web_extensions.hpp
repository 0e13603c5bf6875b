#pragma once

// The window's web-process extensions (web_extension/): modules WebKit loads
// into each of its web processes. They are embedded in the executable and
// written out at start, so the executable always runs with its own.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// A web-process extension module embedded in the executable.
struct WebExtensionModule {
  std::string_view file_name;  // "name.so"
  std::span<const std::uint8_t> image;
};

// The modules this shell's web processes load: the page-bytes extension and
// the navigation guard (generated at build time from the built modules).
std::span<const WebExtensionModule> web_extension_modules();

// Writes the modules into a folder of their own under `cache_dir`, named
// after their contents (a file that differs is replaced), and gives the
// folder. WebKit loads every module of one folder per context, so all of a
// context's modules go in together.
expected<std::filesystem::path, std::string> install_web_extensions(
    const std::filesystem::path& cache_dir, std::span<const WebExtensionModule> modules);

// Lets the web processes of `context` load the modules; call before the
// context loads anything. False when they could not be written: large byte
// answers then reach the page through the local origin, and with no
// navigation guard the windows open nothing outside and frames load only
// what they may without it.
bool enable_web_extensions(WebKitWebContext* context, const std::filesystem::path& cache_dir);

}  // namespace quillmark
