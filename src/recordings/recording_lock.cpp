#include "recordings/recording_lock.hpp"

#include <utility>
#include <vector>

#include "recordings/recording_layout.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quillmark {
namespace {

namespace fs = std::filesystem;

using Refused = RecordingLock::Refused;
using Refusal = RecordingLock::Refusal;

#ifdef _WIN32

// Opened without sharing, so that every other open fails while it is held
// (and the file cannot be removed); deleted by the system when the handle
// closes, a dying process's included.
expected<OsFile, Refused> open_locked(const fs::path& lock_file) {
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

bool probe_held(const fs::path& lock_file) {
  const HANDLE handle = CreateFileW(lock_file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

void let_go(const fs::path&, OsFile& file) noexcept {
  file.reset();
}

#else

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is still the file at `path`: its holder removes the lock
// file as it lets go, so a lock taken on a file that was removed meanwhile
// locks nothing anyone else will look at.
bool still_there(int fd, const fs::path& path) {
  struct stat open_file {};
  struct stat at_path {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &at_path) == 0 &&
         same_file(open_file, at_path);
}

expected<OsFile, Refused> open_locked(const fs::path& lock_file) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    OsFile file(
        ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!file.is_open()) {
      if (errno == ENOENT || errno == ENOTDIR) return unexpected(Refused{Refusal::Gone, {}});
      if (errno != EROFS && errno != EACCES)
        return unexpected(Refused{Refusal::Failed, last_error()});
      // No lock file can be made here: lock an existing one, or none exists
      // and nobody can be recording in a folder nobody can write.
      file = OsFile(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!file.is_open()) return OsFile();
    }
    if (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return unexpected(Refused{Refusal::Held, {}});
      return unexpected(Refused{Refusal::Failed, last_error()});
    }
    if (still_there(file.native(), lock_file)) return file;
  }
  // The lock file kept being replaced under us: others are busy with it.
  return unexpected(Refused{Refusal::Held, {}});
}

bool probe_held(const fs::path& lock_file) {
  const OsFile file(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.is_open()) return false;  // no lock file: nobody holds it
  // A shared lock is refused only while someone holds the exclusive one.
  return ::flock(file.native(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The file goes first, while still locked, so that nobody can take a lock
// on it that nobody else would see.
void let_go(const fs::path& lock_file, OsFile& file) noexcept {
  if (file.is_open() && still_there(file.native(), lock_file)) ::unlink(lock_file.c_str());
  file.reset();
}

#endif

}  // namespace

expected<RecordingLock, Refused> RecordingLock::take(const fs::path& folder) {
  auto file = open_locked(recording_lock_path(folder));
  if (!file) return unexpected(file.error());
  return RecordingLock(folder, std::move(*file));
}

bool RecordingLock::held(const fs::path& folder) {
  return probe_held(recording_lock_path(folder));
}

RecordingLock& RecordingLock::operator=(RecordingLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
  }
  return *this;
}

void RecordingLock::release() noexcept {
  if (!file_.is_open()) return;
  try {
    let_go(recording_lock_path(folder_), file_);
  } catch (...) {
    file_.reset();  // the path could not be made: the lock goes all the same
  }
}

std::error_code RecordingLock::remove_folder() {
  const fs::path lock_file = recording_lock_path(folder_);
  std::error_code error;
  std::vector<fs::path> contents;
  fs::directory_iterator entries(folder_, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (entries->path().filename() != lock_file.filename()) contents.push_back(entries->path());
  }
  if (error) return error;
  for (const fs::path& entry : contents) {
    fs::remove_all(entry, error);
    if (error) return error;
  }
  release();
  fs::remove(folder_, error);
  return error;
}

}  // namespace quillmark
