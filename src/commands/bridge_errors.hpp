#pragma once

#include <string>
#include <string_view>

namespace quillmark {

// The command bridge's own error texts, shared by every bridge (the window's
// and the headless host's), so the page sees the same words from both.
std::string bridge_command_not_found(std::string_view name);
std::string bridge_invalid_argument(std::string_view command, std::string_view key,
                                    std::string_view reason);

}  // namespace quillmark
