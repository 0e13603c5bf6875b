#pragma once

#include <string_view>

namespace quillmark {

// Why the window shows its offline page instead of the hosted app. The page
// explains each in words of its own; the user's next step differs (check the
// connection, wait for the service, or distrust the network).
enum class OfflineReason {
  NoNetwork,    // the computer has no network
  Unreachable,  // the service's name did not resolve, or it did not answer
  Certificate,  // the service's certificate was not accepted
  ServerError,  // the service answered with a server error
};

// The reason as the offline page's address names it ("?reason=...").
std::string_view offline_reason_name(OfflineReason reason);

// The reason as a log line says it: "server unreachable".
std::string_view offline_reason_description(OfflineReason reason);

// A main resource that answered with this HTTP status is a failed load.
constexpr bool is_server_error_status(unsigned status) {
  return status >= 500 && status <= 599;
}

}  // namespace quillmark
