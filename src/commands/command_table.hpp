#pragma once

#include <span>
#include <string>
#include <string_view>

#include "commands/command_services.hpp"
#include "common/expected.hpp"

namespace quillmark {

// A command's result: the JSON text to send, or its one message string.
using CommandOutcome = expected<std::string, std::string>;

enum class Runs { Inline, Task };

struct CommandRow {
  std::string_view name;
  // Whether the command reads the page argument `id` (a JSON string). The
  // surface decodes it before the command runs; others get an empty id.
  bool takes_id;
  Runs runs;
  CommandOutcome (*operation)(const CommandServices& services, const std::string& id);
};

std::span<const CommandRow> command_table();

// The names of command_table(), in its order: the one list the permission
// manifest grants from.
std::span<const std::string_view> command_names();

// The row whose name equals `name` byte for byte, or nothing.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace quillmark
