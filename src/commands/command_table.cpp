/*
 * Binds each command name a page can call to the function that runs it. The functions are thin
 * adapters: they pass services and inputs to a session or update function, hand its error text on,
 * and turn its result into JSON text or bytes. The two commands that answer with a recording's
 * file are split, their first half returning a work object for the slow half. A caller finds a row
 * by name, then uses its operation or its begin function as the row's `runs` says.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/result_codecs.hpp"
#include "commands/update_commands.hpp"
#include "common/json_writer.hpp"
#include "quillmark/build_settings.hpp"
#include "session/capture_session.hpp"
#include "session/recording_session.hpp"

namespace quillmark {
namespace {

using Services = CommandServices;

// Each command's function carries its name, and so does the session or
// update function it calls: a staged command's slow half is
// complete_<command>.

// Fixed when the program is built, like the version setting it mirrors.
CommandOutcome get_app_version(const Services&, const CommandInputs&) {
  return json_string(build::kVersion);
}

CommandOutcome start_audio_capture(const Services& s, const CommandInputs& in) {
  auto id =
      session::start_audio_capture(s.capture_state, s.recordings, s.audio, s.sleep, in.capture);
  if (!id) return unexpected(std::move(id.error()));
  return json_string(*id);
}

// The finished file as the answer (the WAV file, or the one the choices
// named): its bytes go to the page as they are read.
CommandOutcome file_answer(expected<ReadOnlyFile, std::string> wav) {
  if (!wav) return unexpected(std::move(wav.error()));
  return ByteResult(std::move(*wav));
}

CommandStart stop_audio_capture(const Services& s, const CommandInputs& in) {
  auto stopped = session::stop_audio_capture(s.capture_state, s.holds, in.output, s.mixdown);
  if (!stopped) return unexpected(std::move(stopped.error()));
  // The work owns the stopped capture, so it can run on another thread after this function has
  // returned. Running it moves the capture out again, so it is good for one call.
  return CommandWork([stopped = std::move(*stopped)]() mutable {
    return file_answer(session::complete_stop_audio_capture(std::move(stopped)));
  });
}

CommandOutcome get_audio_capture_status(const Services& s, const CommandInputs&) {
  const auto status = session::get_audio_capture_status(s.capture_state);
  if (!status) return unexpected(status.error());
  return encode_capture_status(*status);
}

CommandOutcome list_unfinished_recordings(const Services& s, const CommandInputs&) {
  const auto list = session::list_unfinished_recordings(s.holds, s.recordings);
  if (!list) return unexpected(list.error());
  return encode_unfinished_recordings(*list);
}

CommandStart finish_recording(const Services& s, const CommandInputs& in) {
  auto request = session::finish_recording(s.holds, s.recordings, in.id, in.output, s.mixdown);
  if (!request) return unexpected(std::move(request.error()));
  // Only the request is carried along: the inputs may be gone by the time a worker runs this.
  return CommandWork([request = std::move(*request)]() mutable {
    return file_answer(session::complete_finish_recording(std::move(request)));
  });
}

CommandOutcome delete_recording(const Services& s, const CommandInputs& in) {
  const auto deleted = session::delete_recording(s.holds, s.recordings, in.id);
  if (!deleted) return unexpected(deleted.error());
  // A string result is sent as JSON text, so this is the JSON value null, not a quoted word.
  return std::string("null");
}

CommandOutcome check_for_update(const Services& s, const CommandInputs&) {
  return updates::check_for_update(s);
}

CommandOutcome install_update(const Services& s, const CommandInputs&) {
  return updates::install_update(s);
}

// Readable values for a row's `takes_id`. With kId the id is decoded or refused before the
// function runs, so the function gets a string the page sent, though it may be empty.
constexpr bool kId = true;
constexpr bool kNoId = false;

// The nine commands the page can call. Their names are written here and
// nowhere else in the program.
constexpr std::array kCommands = {
    CommandRow{"start_audio_capture", kNoId, Runs::Inline, start_audio_capture, nullptr,
               Choices::Capture},
    CommandRow{"stop_audio_capture", kNoId, Runs::Staged, nullptr, stop_audio_capture,
               Choices::Output},
    CommandRow{"get_audio_capture_status", kNoId, Runs::Inline, get_audio_capture_status},
    CommandRow{"list_unfinished_recordings", kNoId, Runs::Inline, list_unfinished_recordings},
    CommandRow{"finish_recording", kId, Runs::Staged, nullptr, finish_recording, Choices::Output},
    CommandRow{"delete_recording", kId, Runs::Inline, delete_recording},
    CommandRow{"check_for_update", kNoId, Runs::Task, check_for_update},
    CommandRow{"install_update", kNoId, Runs::Task, install_update},
    CommandRow{"get_app_version", kNoId, Runs::Inline, get_app_version},
};

// Built from the rows at compile time, so the names cannot drift from the table's order or length.
constexpr auto kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const CommandRow> command_table() {
  return kCommands;
}

std::span<const std::string_view> command_names() {
  return kCommandNames;
}

// Scans from the start, so the first of two equal names would win. The result points into the
// table, whose storage must outlive it, even while a spawned task still holds the row.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quillmark
