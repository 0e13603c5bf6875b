#pragma once

// Windows names files, addresses and command lines in UTF-16; the rest of
// the program speaks UTF-8.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace quillmark {

std::wstring widen(std::string_view text);

}  // namespace quillmark

#endif
