#include <windows.h>

#include "recordings/lock_file.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark::lock_file {

using Refused = RecordingLock::Refused;
using Refusal = RecordingLock::Refusal;

// Opened without sharing, so that every other open fails while it is held
// (and the file cannot be removed); deleted by the system when the handle
// closes, a dying process's included.
expected<OsFile, Refused> open_locked(const RecordingFolder& folder) {
  const std::filesystem::path lock_file = recording_lock_path(folder.path());
  const HANDLE handle =
      CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return OsFile(handle);
  const DWORD error = GetLastError();
  // A lock file being deleted refuses access until its last handle closes:
  // its holder is just letting go, which still counts as held.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
      error == ERROR_LOCK_VIOLATION) {
    return unexpected(Refused{Refusal::Held, {}});
  }
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    return unexpected(Refused{Refusal::Gone, {}});
  }
  if (error == ERROR_WRITE_PROTECT) return OsFile();  // nobody can be recording there
  return unexpected(Refused{Refusal::Failed, {static_cast<int>(error), std::system_category()}});
}

bool probe_held(const RecordingFolder& folder) {
  const HANDLE handle = CreateFileW(recording_lock_path(folder.path()).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

void let_go(const RecordingFolder&, OsFile& file) noexcept {
  file.reset();
}

}  // namespace quillmark::lock_file
