/*
 * Creates temporary files and folders under random names, holds an flock lock on them while their
 * objects live, and deletes them unless they were kept or moved on. The system drops such a lock
 * when its process dies, however that happens. remove_stale_staging relies on this: it tries the
 * same lock without waiting, and getting it means that the creator is gone.
 */
#include "platform/install/linux/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/page_texts.hpp"

namespace quillmark {

std::string install_os_error(const std::string& what, int error) {
  return std::string(kInstallFailedPrefix) + what + ": " + std::strerror(error) + ".";
}
namespace {

void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor of its own for the lock: the lock then outlives the writing
// descriptor, and a read-only descriptor does not stop the file from being
// executed.
int open_locked(const std::string& path, int flags) {
  // Close-on-exec matters for the lock too: a started program that inherited this descriptor would
  // keep the lock held after this process had ended.
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX) != 0) {
    // close may overwrite errno, which the callers report.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

// The source is left with no descriptors and an empty path, so its destructor closes and unlinks
// nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : write_fd_(std::exchange(other.write_fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      path_(std::exchange(other.path_, {})) {}

StagedFile::~StagedFile() {
  close_if_open(write_fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  close_if_open(lock_fd_);  // after the unlink: never unlocked while its name is there
}

expected<StagedFile, int> StagedFile::create(const std::filesystem::path& directory,
                                             std::string_view prefix) {
  std::string pattern = (directory / (std::string(prefix) + "XXXXXX")).string();
  StagedFile file;
  // mkostemp replaces the six X in place; afterwards `pattern` holds the real name.
  file.write_fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.write_fd_ < 0) return unexpected(errno);
  file.path_ = pattern;
  file.lock_fd_ = open_locked(pattern, 0);
  // errno is copied into the result before `file` is destroyed, which closes and unlinks what was
  // made.
  if (file.lock_fd_ < 0) return unexpected(errno);
  return file;
}

int StagedFile::close_for_writing() {
  const int result = ::close(write_fd_);
  // Forgotten even when close failed: the number may soon belong to another file, which the
  // destructor would then close.
  write_fd_ = -1;
  return result == 0 ? 0 : errno;
}

int StagedFile::rename_to(const std::filesystem::path& path) {
  if (::rename(path_.c_str(), path.c_str()) != 0) return errno;
  // Updated only on success; after a failed rename the destructor still removes the old name.
  path_ = path;
  return 0;
}

StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), path_(std::exchange(other.path_, {})) {}

StagedFolder::~StagedFolder() {
  // The content goes while the lock is held, as with StagedFile.
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  close_if_open(lock_fd_);
}

expected<StagedFolder, int> StagedFolder::create(const std::filesystem::path& parent,
                                                 std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno);
  StagedFolder folder;
  folder.path_ = pattern;
  folder.lock_fd_ = open_locked(pattern, O_DIRECTORY);
  if (folder.lock_fd_ < 0) return unexpected(errno);
  return folder;
}

void remove_stale_staging(const std::filesystem::path& directory, std::string_view prefix) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a named pipe without a writer from
    // blocking the open.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Whoever holds the lock is still at work; a name that no longer leads
    // to the file locked here is someone else's business.
    const bool stale = ::fstat(fd, &held) == 0 && held.st_uid == ::geteuid() &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::lstat(entry.path().c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                       named.st_ino == held.st_ino;
    // `fd` is closed only afterwards, so the lock taken above covers the deletion.
    if (stale) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
    ::close(fd);
  }
}

}  // namespace quillmark
