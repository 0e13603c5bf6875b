#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// The shell's own services the page reaches through the bridge, named
// "<service>.<operation>" (os.platform, window.title, notification.notify),
// for one window. Only called after the permission gate let the call through.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  static bool is_service_call(std::string_view name) {
    return name.find('.') != std::string_view::npos;
  }

  // The answer as JSON text, or a message for the page.
  virtual expected<std::string, std::string> call(std::string_view name,
                                                  std::optional<std::string_view> args_json) = 0;
};

}  // namespace quillmark
