#include "commands/command_table.hpp"

#include <array>

#include "capture/capture_status.hpp"
#include "commands/json_writer.hpp"
#include "commands/result_codecs.hpp"
#include "quillmark/build_settings.hpp"

namespace quillmark {
namespace {

// Fixed when the program is built, like the version setting it mirrors.
CommandOutcome run_get_app_version(CommandInputs&) { return json_string(build::kVersion); }

CommandOutcome run_get_audio_capture_status(CommandInputs& in) {
  const auto status = get_audio_capture_status(*in.state);
  if (!status) return unexpected(status.error());
  return encode_capture_status(*status);
}

constexpr std::array kCommands = {
    CommandRow{"get_audio_capture_status", kCaptureState, Runs::Inline,
               run_get_audio_capture_status},
    CommandRow{"get_app_version", kNoInputs, Runs::Inline, run_get_app_version},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quillmark
