#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_inputs.hpp"
#include "commands/command_result.hpp"
#include "commands/command_services.hpp"
#include "common/expected.hpp"

namespace quillmark {

// A command's result: the result to send, or its one message string.
using CommandOutcome = expected<CommandResult, std::string>;

// The long part of a staged command, run after its first part has answered
// what it could on the bridge's thread.
using CommandWork = std::move_only_function<CommandOutcome()>;
// A staged command's first part: its message now, or the work still to do.
using CommandStart = expected<CommandWork, std::string>;

enum class Runs {
  Inline,  // on the thread that delivered the call, answered before dispatch returns
  Task,    // on the task runtime, answered from there
  // First part on the delivering thread, in call order (it takes what it
  // needs from the shared state there); the rest on the surface's worker
  // when it has one, else right after on the same thread. For the commands
  // that mix a recording down: the window's thread must not wait for that.
  Staged,
};

struct CommandRow {
  std::string_view name;
  // Whether the command reads the page argument `id` (a JSON string). The
  // surface decodes it before the command runs; others get an empty id.
  bool takes_id;
  Runs runs;
  // Inline and task rows.
  CommandOutcome (*operation)(const CommandServices& services, const CommandInputs& inputs);
  // Staged rows.
  CommandStart (*begin)(const CommandServices& services, const CommandInputs& inputs) = nullptr;
  // The optional choices it reads; decoded, like `id`, before it runs.
  Choices choices = Choices::None;
};

std::span<const CommandRow> command_table();

// The names of command_table(), in its order: the one list the permission
// manifest grants from.
std::span<const std::string_view> command_names();

// The row whose name equals `name` byte for byte, or nothing.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace quillmark
