#pragma once

// What the window keeps between runs: its page zoom. One small text file in
// the app's data folder, "zoom=1.25", replaced whole (a temporary name, its
// bytes on the disk, renamed into place, the folder's entry on the disk), so
// that a crash leaves the old file or the new one, never half of one.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "window/page_zoom.hpp"

namespace quillmark {

inline constexpr std::string_view kWindowPreferencesFileName = "window.conf";

struct WindowPreferences {
  double zoom = kDefaultZoom;
};

// The kept preferences; a missing, unreadable or damaged file gives the
// defaults, line by line (an unknown line is skipped).
WindowPreferences load_window_preferences(const std::filesystem::path& file);

std::error_code save_window_preferences(const std::filesystem::path& file,
                                        const WindowPreferences& preferences);

}  // namespace quillmark
