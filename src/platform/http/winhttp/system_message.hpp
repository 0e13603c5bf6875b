#pragma once

#include <string>

namespace quillmark {

// The system's wording of a Windows error code, without the closing full
// stop, or "error N" when the system has none.
std::string windows_system_message(unsigned long code);

}  // namespace quillmark
