/*
 * Converts UTF-8 to UTF-16 in two passes: measure, then fill.
 */
#include "common/utf16.hpp"

#include <windows.h>

namespace quillmark {

std::wstring widen(std::string_view text) {
  // MultiByteToWideChar treats a zero length as an error.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace quillmark
