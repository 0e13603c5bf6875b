/*
 * Opens files through CreateFileW and wraps the handle first in a runtime descriptor, then in a
 * FILE*. Ownership moves along with each step, so a failure must release whichever layer currently
 * owns the handle. Failures return null, with Win32 errors translated to errno so callers can
 * treat them like fopen failures.
 */
#include "common/stdio_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quillmark {

namespace {

int errno_for(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    // Codes without a closer match become a general I/O error, so errno is still set to a nonzero
    // value.
    default:
      return EIO;
  }
}

}  // namespace

// Opened by the system with every sharing mode, then handed to the C runtime:
// the runtime's own open refuses deletion.
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // The mode is read twice, here and by _fdopen, so both readings must agree. For example, "a+b"
  // gives read and write access, OPEN_ALWAYS, and _O_APPEND without _O_TEXT.
  const bool update = std::strchr(mode, '+') != nullptr;
  const bool binary = std::strchr(mode, 'b') != nullptr;
  DWORD access = 0;
  DWORD disposition = 0;
  int flags = binary ? 0 : _O_TEXT;
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (update ? GENERIC_WRITE : 0U);
      disposition = OPEN_EXISTING;
      if (!update) flags |= _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0U);
      // Empties an existing file already at CreateFileW, before any stream exists.
      disposition = CREATE_ALWAYS;
      break;
    case 'a':
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0U);
      disposition = OPEN_ALWAYS;
      flags |= _O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_for(GetLastError());
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  // No descriptor took over the handle, so it must be closed directly.
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, mode);
  if (file == nullptr) ::_close(fd);  // closes the handle too
  return file;
}

// An existing file is emptied; failure is reported as by open_file.
std::FILE* open_private_file(const std::filesystem::path& path) {
  return open_file(path, "wb");
}

}  // namespace quillmark
