#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "commands/command_services.hpp"
#include "commands/command_table.hpp"
#include "commands/responder.hpp"
#include "commands/task_runtime.hpp"

namespace quillmark {

enum class Dispatch {
  Taken,     // the surface answers (or, for a task, will answer) through the responder
  Declined,  // no such command: the bridge answers with its not-found error
};

// The single entry point from the bridge to native code: matches the name,
// extracts the inputs, runs the command inline or as a task, answers once.
// Holds no state of its own between calls.
class CommandSurface {
 public:
  CommandSurface(CommandServices services, TaskRuntime& tasks,
                 std::span<const CommandRow> table = command_table())
      : services_(services), tasks_(tasks), table_(table) {}

  // `args_json` is the arguments payload as the page sent it (JSON text), or
  // nothing when the page sent none. When Declined is returned the responder
  // has not been used.
  Dispatch dispatch(std::string_view name, std::optional<std::string_view> args_json,
                    Responder& responder);

 private:
  CommandServices services_;
  TaskRuntime& tasks_;
  std::span<const CommandRow> table_;
};

}  // namespace quillmark
