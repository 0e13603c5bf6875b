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
// extracts the inputs, runs the command inline, staged or as a task, answers
// once. Holds no state of its own between calls. A failure that escapes a
// command (an exception, memory running out) is answered as its message; it
// never reaches the bridge.
class CommandSurface {
 public:
  // `worker` runs the long part of staged commands (a bridge on a window's
  // thread gives one); without it they finish on the delivering thread,
  // which keeps the answers in call order.
  CommandSurface(CommandServices services, TaskRuntime& tasks,
                 std::span<const CommandRow> table = command_table(), TaskRuntime* worker = nullptr)
      : services_(services), tasks_(tasks), table_(table), worker_(worker) {}

  // `args_json` is the arguments payload as the page sent it (JSON text), or
  // nothing when the page sent none. When Declined is returned the responder
  // has not been used.
  Dispatch dispatch(std::string_view name, std::optional<std::string_view> args_json,
                    Responder& responder);

 private:
  CommandServices services_;
  TaskRuntime& tasks_;
  std::span<const CommandRow> table_;
  TaskRuntime* worker_;
};

}  // namespace quillmark
