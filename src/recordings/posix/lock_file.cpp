#include "recordings/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmark::lock_file {
namespace {

namespace fs = std::filesystem;

using Refused = RecordingLock::Refused;
using Refusal = RecordingLock::Refusal;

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

}  // namespace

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

}  // namespace quillmark::lock_file
