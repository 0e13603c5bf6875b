/*
 * Passes a call through a fixed sequence in which the first stage that settles it answers it and
 * ends the routing. The gate comes first, so a refused call reaches neither the services nor the
 * commands.
 */
#include "bridge/call_router.hpp"

#include <string>
#include <utility>

#include "commands/bridge_errors.hpp"
#include "common/log.hpp"

namespace quillmark {

void CallRouter::route(const BridgeCall& call, Responder responder) {
  if (gate_ != nullptr) {
    auto allowed = gate_->admit(call.name, call.origin);
    if (!allowed) {
      std::move(responder).reject(std::move(allowed.error()));
      return;
    }
  }
  // With services present, a dotted name ends here even if its operation fails; without them it
  // goes on to the commands.
  if (services_ != nullptr && ShellServices::is_service_call(call.name)) {
    auto result = services_->call(call.name, call.args_json);
    if (result) {
      std::move(responder).resolve(std::move(*result));
    } else {
      std::move(responder).reject(std::move(result.error()));
    }
    return;
  }
  // The responder is not moved into dispatch, because a declined call still needs it below for the
  // not-found answer.
  if (commands_.dispatch(call.name, call.args_json, responder) == Dispatch::Declined) {
    // A page may call in a loop; the headless host's caller is the user.
    if (gate_ != nullptr) {
      log_refused_call("bridge-not-found", call.name, call.origin, "no such command");
    } else {
      log_debug("bridge-not-found", "request refused: no command ", loggable_text(call.name));
    }
    std::move(responder).reject_not_found(bridge_command_not_found(call.name));
  }
}

}  // namespace quillmark
