#pragma once

#include <string>

#include "common/expected.hpp"
#include "config/settings.hpp"
#include "window/shell.hpp"

namespace quillmark {

inline constexpr std::string_view kMainWindowLabel = "main";

// The setup hook: opens the window `main` on the hosted origin's root, held
// to the navigation rules of the hosted host; what they send outside goes to
// allow_navigation, at the pace OpeningRate allows. "app url" when the hosted
// origin does not parse; otherwise the shell's own error, if any.
expected<void, std::string> create_main_window(Shell& shell, const Settings& settings);

}  // namespace quillmark
