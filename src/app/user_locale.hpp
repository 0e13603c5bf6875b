#pragma once

// Every program speaks the user's locale for text (a message with an em dash
// reaches a UTF-8 terminal or journal as an em dash, not as "?"), but writes
// numbers the one way its answers, files and log lines promise: with a
// decimal point, whatever the locale's habit.

#include <clocale>

namespace quillmark {

inline void use_user_locale() noexcept {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace quillmark
