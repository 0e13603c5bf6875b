#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace quillmark {

// std::fopen for a filesystem path: the wide name on Windows, where a narrow
// one would go through the ANSI code page, and the bytes elsewhere.
inline std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace quillmark
