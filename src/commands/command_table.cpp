#include "commands/command_table.hpp"

#include <array>

#include "capture/capture_status.hpp"
#include "commands/result_codecs.hpp"
#include "commands/update_commands.hpp"
#include "common/json_writer.hpp"
#include "quillmark/build_settings.hpp"
#include "session/capture_session.hpp"
#include "session/recording_session.hpp"

namespace quillmark {
namespace {

using Services = CommandServices;

// Fixed when the program is built, like the version setting it mirrors.
CommandOutcome run_get_app_version(const Services&, const std::string&) {
  return json_string(build::kVersion);
}

CommandOutcome run_start(const Services& s, const std::string&) {
  auto id = begin_recording(s.capture_state, s.recordings, s.audio);
  if (!id) return unexpected(std::move(id.error()));
  return json_string(*id);
}

// The mixed file as the answer: its bytes go to the page as they are read.
CommandOutcome wav_answer(expected<ReadOnlyFile, std::string> wav) {
  if (!wav) return unexpected(std::move(wav.error()));
  return ByteResult(std::move(*wav));
}

CommandStart begin_stop(const Services& s, const std::string&) {
  auto stopped = take_recording(s.capture_state, s.holds);
  if (!stopped) return unexpected(std::move(stopped.error()));
  return CommandWork([stopped = std::move(*stopped)]() mutable {
    return wav_answer(end_recording(std::move(stopped)));
  });
}

CommandOutcome run_status(const Services& s, const std::string&) {
  const auto status = read_capture_status(s.capture_state);
  if (!status) return unexpected(status.error());
  return encode_capture_status(*status);
}

CommandOutcome run_list(const Services& s, const std::string&) {
  const auto list = list_unfinished(s.capture_state, s.holds, s.recordings);
  if (!list) return unexpected(list.error());
  return encode_unfinished_recordings(*list);
}

CommandStart begin_finish_row(const Services& s, const std::string& id) {
  auto request = begin_finish(s.capture_state, s.holds, s.recordings, id);
  if (!request) return unexpected(std::move(request.error()));
  return CommandWork([&holds = s.holds, request = std::move(*request)]() mutable {
    return wav_answer(complete_finish(holds, std::move(request)));
  });
}

CommandOutcome run_delete(const Services& s, const std::string& id) {
  const auto deleted = discard_recording(s.capture_state, s.holds, s.recordings, id);
  if (!deleted) return unexpected(deleted.error());
  return std::string("null");
}

CommandOutcome run_check(const Services& s, const std::string&) { return check_update(s); }

CommandOutcome run_install(const Services& s, const std::string&) { return install_newest_update(s); }

constexpr bool kId = true;
constexpr bool kNoId = false;

// The nine commands the page can call. Their names are written here and
// nowhere else in the program.
constexpr std::array kCommands = {
    CommandRow{"start_audio_capture", kNoId, Runs::Inline, run_start},
    CommandRow{"stop_audio_capture", kNoId, Runs::Staged, nullptr, begin_stop},
    CommandRow{"get_audio_capture_status", kNoId, Runs::Inline, run_status},
    CommandRow{"list_unfinished_recordings", kNoId, Runs::Inline, run_list},
    CommandRow{"finish_recording", kId, Runs::Staged, nullptr, begin_finish_row},
    CommandRow{"delete_recording", kId, Runs::Inline, run_delete},
    CommandRow{"check_for_update", kNoId, Runs::Task, run_check},
    CommandRow{"install_update", kNoId, Runs::Task, run_install},
    CommandRow{"get_app_version", kNoId, Runs::Inline, run_get_app_version},
};

constexpr auto kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

std::span<const std::string_view> command_names() { return kCommandNames; }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quillmark
