#pragma once

#include "common/expected.hpp"
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/audio_capture_state.hpp"
#include "commands/app_context.hpp"

namespace quillmark {

// A command's result: the JSON text to send, or its one message string.
using CommandOutcome = expected<std::string, std::string>;

enum class Runs { Inline, Task };

// Inputs a command takes, extracted in this order: application context,
// capture state, then the page argument `id`.
enum CommandInput : unsigned {
  kNoInputs = 0,
  kAppContext = 1U << 0U,
  kCaptureState = 1U << 1U,
  kIdArgument = 1U << 2U,
};

struct CommandInputs {
  AppContext* app = nullptr;
  AudioCaptureState* state = nullptr;
  std::string id;
};

struct CommandRow {
  std::string_view name;
  unsigned inputs;
  Runs runs;
  CommandOutcome (*operation)(CommandInputs& inputs);
};

std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, or nothing.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace quillmark
