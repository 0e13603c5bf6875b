#include "commands/command_table.hpp"

#include <array>

#include "capture/capture_control.hpp"
#include "capture/capture_status.hpp"
#include "commands/byte_array_json.hpp"
#include "commands/json_writer.hpp"
#include "commands/result_codecs.hpp"
#include "commands/updater/update_commands.hpp"
#include "quillmark/build_settings.hpp"
#include "recordings/finish_recording.hpp"
#include "recordings/recording_store.hpp"

namespace quillmark {
namespace {

// Fixed when the program is built, like the version setting it mirrors.
CommandOutcome run_get_app_version(CommandInputs&) { return json_string(build::kVersion); }

CommandOutcome run_start_audio_capture(CommandInputs& in) {
  auto id = start_audio_capture(*in.app, *in.state);
  if (!id) return unexpected(std::move(id.error()));
  return json_string(*id);
}

CommandOutcome run_stop_audio_capture(CommandInputs& in) {
  const auto wav = stop_audio_capture(*in.state);
  if (!wav) return unexpected(wav.error());
  return encode_byte_array(*wav);
}

CommandOutcome run_get_audio_capture_status(CommandInputs& in) {
  const auto status = get_audio_capture_status(*in.state);
  if (!status) return unexpected(status.error());
  return encode_capture_status(*status);
}

CommandOutcome run_list_unfinished_recordings(CommandInputs& in) {
  const auto list = list_unfinished_recordings(*in.app, *in.state);
  if (!list) return unexpected(list.error());
  return encode_unfinished_recordings(*list);
}

CommandOutcome run_finish_recording(CommandInputs& in) {
  const auto wav = finish_recording(*in.app, *in.state, in.id);
  if (!wav) return unexpected(wav.error());
  return encode_byte_array(*wav);
}

CommandOutcome run_delete_recording(CommandInputs& in) {
  const auto deleted = delete_recording(*in.app, *in.state, in.id);
  if (!deleted) return unexpected(deleted.error());
  return std::string("null");
}

CommandOutcome run_check_for_update(CommandInputs& in) { return check_for_update(*in.app); }

CommandOutcome run_install_update(CommandInputs& in) { return install_update(*in.app, *in.state); }

constexpr std::array kCommands = {
    CommandRow{"start_audio_capture", kAppContext | kCaptureState, Runs::Inline,
               run_start_audio_capture},
    CommandRow{"stop_audio_capture", kCaptureState, Runs::Inline, run_stop_audio_capture},
    CommandRow{"get_audio_capture_status", kCaptureState, Runs::Inline,
               run_get_audio_capture_status},
    CommandRow{"list_unfinished_recordings", kAppContext | kCaptureState, Runs::Inline,
               run_list_unfinished_recordings},
    // Takes the capture state too, to refuse the recording being captured.
    CommandRow{"finish_recording", kAppContext | kCaptureState | kIdArgument, Runs::Inline,
               run_finish_recording},
    CommandRow{"delete_recording", kAppContext | kCaptureState | kIdArgument, Runs::Inline,
               run_delete_recording},
    CommandRow{"check_for_update", kAppContext, Runs::Task, run_check_for_update},
    CommandRow{"install_update", kAppContext | kCaptureState, Runs::Task, run_install_update},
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
