#pragma once

#include <string>

namespace quillmark {

// 128 bits from the system's random source as 32 hex digits: the name under
// which the window hands one answer to one page, which no other page can
// guess.
std::string unguessable_token();

}  // namespace quillmark
