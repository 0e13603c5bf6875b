/*
 * Checks a call against the permission table and returns the verdict unchanged, logging a refusal
 * on the way. The logging is shared with callers that refuse for other reasons.
 */
#include "bridge/permission_gate.hpp"

#include <chrono>

#include "common/log.hpp"

namespace quillmark {

expected<void, std::string> PermissionGate::admit(std::string_view name,
                                                  std::string_view origin) const {
  auto allowed = check_call(permissions_, Caller{label_, origin}, name);
  if (!allowed) log_refused_call("bridge-refused", name, origin, "not allowed for this origin");
  return allowed;
}

void log_refused_call(std::string_view event, std::string_view name, std::string_view origin,
                      std::string_view why) {
  // One static limit serves every event and window, so a flood of one kind of refusal also uses up
  // the allowance of the others.
  static LogRateLimit limit(20, std::chrono::minutes(1));
  const auto decision = limit.admit(std::chrono::steady_clock::now());
  if (decision.left_out > 0) {
    log_info("bridge-refused", decision.left_out, " more refused call(s) were not logged");
  }
  if (decision.log) {
    log_info(event, "call ", loggable_text(name), " from origin ", loggable_text(origin),
             " refused: ", why);
  }
}

}  // namespace quillmark
