#pragma once

// What a command reads from the page's arguments: the recording `id`, and the
// optional choices a page may add to a few commands. A choice the page leaves
// out is the default, and keys nobody reads are ignored, so a call without
// choices behaves exactly as it always has. The key names and their values
// are written here and nowhere else in the program; the client module
// (web/client) carries the same names.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/capture_options.hpp"
#include "common/expected.hpp"
#include "recordings/output_choice.hpp"

namespace quillmark {

// Which optional choices a command reads besides `id`.
enum class Choices {
  None,
  Capture,  // CaptureOptions: start_audio_capture
  Output,   // OutputChoice: stop_audio_capture, finish_recording
};

struct CommandInputs {
  std::string id;  // empty for a command that takes none
  CaptureOptions capture;
  OutputChoice output;
};

// The page's keys for each choice, and the texts each takes.
inline constexpr std::string_view kFollowDefaultDevicesKey = "followDefaultDevices";
inline constexpr std::string_view kTracksKey = "tracks";
inline constexpr std::string_view kEchoCancellationKey = "echoCancellation";
inline constexpr std::string_view kFormatKey = "format";

struct ChoiceValue {
  std::string_view text;
  int value;  // the enumerator, as an int
};
std::span<const ChoiceValue> output_tracks_values();
std::span<const ChoiceValue> output_format_values();

// The text a page sends for a choice, as output_*_values() names it.
std::string_view output_tracks_text(OutputTracks tracks) noexcept;
std::string_view output_format_text(OutputFormat format) noexcept;

// Decodes what `command` reads of `args_json` (the page's payload, or nothing
// when it sent none): `id` when `takes_id`, and the choices. The error is the
// bridge's invalid-argument text naming the command, the key and the reason.
// A payload that is not a JSON object has no choices in it: only `id` is
// required, so only a command that takes one refuses it.
expected<CommandInputs, std::string> decode_command_inputs(
    std::string_view command, bool takes_id, Choices choices,
    std::optional<std::string_view> args_json);

}  // namespace quillmark
