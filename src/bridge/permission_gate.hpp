#pragma once

#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "window/permission_manifest.hpp"

namespace quillmark {

// The check every call of a window's page passes first: the permission table
// with the window's label and the origin of the frame that made the call.
// A refused call is logged, but a page that calls in a loop does not fill
// the log.
class PermissionGate {
 public:
  PermissionGate(const ResolvedPermissions& permissions, std::string window_label)
      : permissions_(permissions), label_(std::move(window_label)) {}

  // Nothing when the call may go on, else the refusal text for the page.
  expected<void, std::string> admit(std::string_view name, std::string_view origin) const;

  const std::string& window_label() const { return label_; }

 private:
  const ResolvedPermissions& permissions_;
  std::string label_;
};

// Logs a call the bridge refused, at most a few a minute for all windows
// together. Main thread only.
void log_refused_call(std::string_view event, std::string_view name, std::string_view origin,
                      std::string_view why);

}  // namespace quillmark
