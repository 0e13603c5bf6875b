/*
 * Turns the JSON text a page sends into one command's typed inputs, or into a single refusal text.
 * decode_command_inputs parses the payload, checks its shape when an id is wanted, then lets a
 * Reader fetch the id and the choices key by key, stopping at the first bad one. Two constant
 * tables pair page texts with enumerators and serve decoding, the wording of refusals and the
 * lookup from enumerator back to text.
 */
#include "commands/command_inputs.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "commands/bridge_errors.hpp"

namespace quillmark {
namespace {

using Json = nlohmann::json;

constexpr std::array kTracksValues = {
    ChoiceValue{"mono", static_cast<int>(OutputTracks::Mono)},
    ChoiceValue{"separate", static_cast<int>(OutputTracks::Separate)},
};
constexpr std::array kFormatValues = {
    ChoiceValue{"wav", static_cast<int>(OutputFormat::Wav)},
    ChoiceValue{"opus", static_cast<int>(OutputFormat::Opus)},
    ChoiceValue{"flac", static_cast<int>(OutputFormat::Flac)},
};

// Gives an empty view when no entry carries the value, so an enumerator missing from its table
// shows up as empty text, not as an error.
std::string_view text_of(std::span<const ChoiceValue> values, int value) noexcept {
  for (const ChoiceValue& entry : values) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

// Reads the arguments of one command, naming it in each refusal.
class Reader {
 public:
  // Keeps a view and a pointer, so the command name and the parsed arguments must outlive the
  // reader. Null args means there are no keys to read.
  Reader(std::string_view command, const Json* args) : command_(command), args_(args) {}

  std::string invalid(std::string_view key, std::string_view reason) const {
    return bridge_invalid_argument(command_, key, reason);
  }

  // One null covers both no arguments and an absent key. A key present with JSON null still yields
  // a pointer, so the optional readers refuse it instead of treating it as left out.
  const Json* find(std::string_view key) const {
    if (args_ == nullptr) return nullptr;
    const auto found = args_->find(key);
    return found == args_->end() ? nullptr : &*found;
  }

  expected<std::string, std::string> required_string(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr)
      return unexpected(invalid(key, "missing required key " + std::string(key)));
    if (!value->is_string()) return unexpected(mistyped(key, "a string", *value));
    return value->get<std::string>();
  }

  expected<void, std::string> optional_bool(std::string_view key, bool& out) const {
    const Json* value = find(key);
    if (value == nullptr) return {};
    if (!value->is_boolean()) return unexpected(mistyped(key, "a boolean", *value));
    out = value->get<bool>();
    return {};
  }

  // Matches the text exactly, case included, and writes `out` only on a match. An unknown string
  // and a value of another type both end in the refusal below.
  template <typename Enum>
  expected<void, std::string> optional_choice(std::string_view key,
                                              std::span<const ChoiceValue> values,
                                              Enum& out) const {
    const Json* value = find(key);
    if (value == nullptr) return {};
    if (value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      for (const ChoiceValue& entry : values) {
        if (entry.text == text) {
          out = static_cast<Enum>(entry.value);
          return {};
        }
      }
    }
    std::string expected_text = "expected one of";
    for (std::size_t i = 0; i < values.size(); ++i) {
      // For the formats and the string mp3 the text becomes: expected one of "wav", "opus" or
      // "flac", found "mp3". For the number 3 it ends in: found a number.
      expected_text += i == 0 ? " \"" : (i + 1 == values.size() ? " or \"" : ", \"");
      expected_text += values[i].text;
      expected_text += '"';
    }
    expected_text += ", found ";
    expected_text += value->is_string() ? "\"" + value->get<std::string>() + "\""
                                        : std::string(json_type_name(*value));
    return unexpected(invalid(key, expected_text));
  }

 private:
  std::string mistyped(std::string_view key, std::string_view wanted, const Json& value) const {
    return invalid(
        key, "expected " + std::string(wanted) + ", found " + std::string(json_type_name(value)));
  }

  std::string_view command_;
  const Json* args_;
};

}  // namespace

std::span<const ChoiceValue> output_tracks_values() {
  return kTracksValues;
}
std::span<const ChoiceValue> output_format_values() {
  return kFormatValues;
}

std::string_view output_tracks_text(OutputTracks tracks) noexcept {
  return text_of(kTracksValues, static_cast<int>(tracks));
}
std::string_view output_format_text(OutputFormat format) noexcept {
  return text_of(kFormatValues, static_cast<int>(format));
}

expected<CommandInputs, std::string> decode_command_inputs(
    std::string_view command, bool takes_id, Choices choices,
    std::optional<std::string_view> args_json) {
  CommandInputs inputs;
  // Returns before parsing, so a command that reads nothing accepts even malformed JSON.
  if (!takes_id && choices == Choices::None) return inputs;

  Json args;
  if (args_json) args = Json::parse(*args_json, nullptr, /*allow_exceptions=*/false);
  if (takes_id) {
    const auto refuse = [&](std::string reason) {
      return unexpected(bridge_invalid_argument(command, "id", reason));
    };
    // The order of these checks decides the message: with no payload `args` is still a JSON null,
    // and the object test alone would report that null was found.
    if (!args_json) return refuse("missing required key id: no arguments were given");
    if (args.is_discarded()) return refuse("the arguments are not valid JSON");
    if (!args.is_object()) {
      return refuse("the arguments must be a JSON object, found " +
                    std::string(json_type_name(args)));
    }
  }
  // Anything but an object becomes a null pointer here, which only a command without an id can
  // reach; its choices then keep their defaults.
  const Reader reader(command, args.is_object() ? &args : nullptr);
  if (takes_id) {
    auto id = reader.required_string("id");
    if (!id) return unexpected(std::move(id.error()));
    inputs.id = std::move(*id);
  }

  // Starts as success, which is how a command without choices ends. Each output key is read only
  // if the one before it was fine, so with both tracks and format wrong only tracks is reported.
  expected<void, std::string> read;
  switch (choices) {
    case Choices::None:
      break;
    case Choices::Capture:
      read = reader.optional_bool(kFollowDefaultDevicesKey, inputs.capture.follow_default_devices);
      break;
    case Choices::Output:
      read = reader.optional_choice(kTracksKey, kTracksValues, inputs.output.tracks);
      if (read) read = reader.optional_bool(kEchoCancellationKey, inputs.output.echo_cancellation);
      if (read) read = reader.optional_choice(kFormatKey, kFormatValues, inputs.output.format);
      break;
  }
  if (!read) return unexpected(std::move(read.error()));
  return inputs;
}

}  // namespace quillmark
