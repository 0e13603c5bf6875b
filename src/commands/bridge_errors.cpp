/*
 * Joins fixed words with the caller's names into one message, copying each piece as given, without
 * escaping.
 */
#include "commands/bridge_errors.hpp"

namespace quillmark {

std::string bridge_command_not_found(std::string_view name) {
  std::string text = "command ";
  text += name;
  text += " not found";
  return text;
}

// The text puts the key before the command, the reverse of the parameters.
std::string bridge_invalid_argument(std::string_view command, std::string_view key,
                                    std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace quillmark
