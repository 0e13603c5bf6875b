#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmark {

// The assets built into the executable and served from the local origin.
// Stored compressed; a lookup returns the expanded bytes, or nothing for a
// path that is not embedded.
std::optional<std::string> embedded_asset(std::string_view path);

// The page the window shows when the hosted origin cannot be reached: it says
// so, offers Retry, and records a meeting all the same ("Record anyway")
// with the commands and status the hosted page uses: a page of the local
// origin, with the local pages' grants and nothing more.
inline constexpr std::string_view kOfflinePagePath = "/offline.html";

// Size in bytes of the compressed form of the one embedded page.
std::size_t embedded_page_stored_size();

// The window's icon as the package installs it, one PNG for each size.
struct WindowIconPng {
  int size;  // pixels square
  std::span<const std::uint8_t> bytes;
};
std::span<const WindowIconPng> window_icon_pngs();

inline constexpr int kWindowIconSize = 32;

// The default window icon: 32 x 32 pixels, RGBA, 8 bits per channel, rows top down.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace quillmark
