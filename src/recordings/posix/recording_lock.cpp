#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/log.hpp"
#include "recordings/lock_file.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark::lock_file {
namespace {

using Refused = RecordingLock::Refused;
using Refusal = RecordingLock::Refusal;

const std::string kName(kRecordingLockName);

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `fd` is still the folder's lock file: its holder removes the lock
// file as it lets go, so a lock taken on a file that was removed meanwhile
// locks nothing anyone else will look at.
bool still_there(int fd, const RecordingFolder& folder) {
  struct stat open_file {};
  struct stat at_name {};
  return ::fstat(fd, &open_file) == 0 &&
         ::fstatat(folder.native(), kName.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(open_file, at_name);
}

// What the open of a lock file answers when its name holds something that
// is no regular file: a link (ELOOP), a folder (EISDIR), a socket (ENXIO).
bool names_no_file(int error) {
  return error == ELOOP || error == EISDIR || error == ENXIO || error == ENODEV ||
         error == EOPNOTSUPP || error == ETXTBSY;
}

// Removes whatever is no lock file under the lock's name: the entry itself,
// never what a link points at.
std::error_code clear_impostor(const RecordingFolder& folder) {
  log_info("recording-lock-replaced", "recording ", folder.name(), ": its ", kName,
           " was not a regular file (a link, a FIFO or a folder); removed and made again");
  return folder.remove(kRecordingLockName);
}

int open_at(const RecordingFolder& folder, int flags) {
  return ::openat(folder.native(), kName.c_str(),
                  flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR);
}

}  // namespace

expected<OsFile, Refused> open_locked(const RecordingFolder& folder) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    OsFile file(open_at(folder, O_RDWR | O_CREAT));
    if (!file.is_open()) {
      const int error = errno;
      // A folder already removed takes no new entry.
      if (error == ENOENT) return unexpected(Refused{Refusal::Gone, {}});
      if (names_no_file(error)) {
        if (const auto failed = clear_impostor(folder)) {
          return unexpected(Refused{Refusal::Failed, failed});
        }
        continue;
      }
      if (error != EROFS && error != EACCES) {
        return unexpected(Refused{Refusal::Failed, {error, std::generic_category()}});
      }
      // No lock file can be made here: lock an existing one, or none exists
      // and nobody can be recording in a folder nobody can write.
      file = OsFile(open_at(folder, O_RDONLY));
      if (!file.is_open() || !is_regular(file.native())) return OsFile();
    }
    if (!is_regular(file.native())) {
      file.reset();
      if (const auto failed = clear_impostor(folder)) {
        return unexpected(Refused{Refusal::Failed, failed});
      }
      continue;
    }
    if (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return unexpected(Refused{Refusal::Held, {}});
      return unexpected(Refused{Refusal::Failed, last_error()});
    }
    if (still_there(file.native(), folder)) return file;
  }
  // The lock file kept being replaced under us: others are busy with it.
  return unexpected(Refused{Refusal::Held, {}});
}

bool probe_held(const RecordingFolder& folder) {
  const OsFile file(open_at(folder, O_RDONLY));
  // No lock file, or something else in its place: nobody holds it.
  if (!file.is_open() || !is_regular(file.native())) return false;
  // A shared lock is refused only while someone holds the exclusive one.
  return ::flock(file.native(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The file goes first, while still locked, so that nobody can take a lock
// on it that nobody else would see.
void let_go(const RecordingFolder& folder, OsFile& file) noexcept {
  if (file.is_open() && still_there(file.native(), folder)) {
    ::unlinkat(folder.native(), kName.c_str(), 0);
  }
  file.reset();
}

}  // namespace quillmark::lock_file
