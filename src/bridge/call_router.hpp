#pragma once

#include <optional>
#include <string_view>

#include "bridge/permission_gate.hpp"
#include "bridge/shell_services.hpp"
#include "commands/command_surface.hpp"
#include "commands/responder.hpp"

namespace quillmark {

// One call as a transport took it apart.
struct BridgeCall {
  std::string_view name;
  std::optional<std::string_view> args_json;  // as sent; nothing when none was
  std::string_view origin = "null";           // the calling frame's, for the gate
};

// The neutral half of every bridge: the gate, then the shell's services or
// the command surface. Each call is answered exactly once through its
// responder, a refusal too: a gate's as an Error, an unknown command as
// NotFound.
class CallRouter {
 public:
  // Without a gate every call goes through (the headless host's caller is
  // the local user's own script); without services no "<service>.<op>"
  // name is known.
  CallRouter(CommandSurface& commands, const PermissionGate* gate = nullptr,
             ShellServices* services = nullptr)
      : commands_(commands), gate_(gate), services_(services) {}

  void route(const BridgeCall& call, Responder responder);

 private:
  CommandSurface& commands_;
  const PermissionGate* gate_;
  ShellServices* services_;
};

}  // namespace quillmark
