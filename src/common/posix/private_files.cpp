/*
 * Creates, inspects and writes the owner-only files and folders through POSIX calls. Each failure
 * becomes a std::error_code built from errno, except in narrow_to_owner, which drops it. A new
 * file travels as an OsFile, whose destructor closes the descriptor through reset, and write_some
 * borrows it without taking ownership.
 */
#include "common/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmark {

// Closes the held descriptor before storing the new one, so `native` must not be the descriptor
// already held.
void OsFile::reset(Native native) noexcept {
  if (native_ != kNone) ::close(native_);
  native_ = native;
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), S_IRWXU) == 0) return {};
  return {errno, std::generic_category()};
}

FolderCheck inspect_folder(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {FolderKind::Missing, 0, {}};
    return {FolderKind::Unknown, 0, {errno, std::generic_category()}};
  }
  // lstat describes the link itself, so a link to a folder ends here and never reaches the folder
  // and owner tests.
  if (S_ISLNK(info.st_mode)) return {FolderKind::Link, info.st_uid, {}};
  if (!S_ISDIR(info.st_mode)) return {FolderKind::NotFolder, info.st_uid, {}};
  if (info.st_uid != ::geteuid()) return {FolderKind::Others, info.st_uid, {}};
  return {FolderKind::Own, info.st_uid, {}};
}

void narrow_to_owner(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  const mode_t wide = info.st_mode & (S_IRWXG | S_IRWXO);
  // For a folder at 0755, `wide` is 0055 and the new mode 0700; 07777 strips the file type bits,
  // which chmod does not take.
  if (wide != 0) ::chmod(path.c_str(), info.st_mode & ~wide & 07777);
}

expected<OsFile, std::error_code> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return unexpected(std::error_code(errno, std::generic_category()));
  return OsFile(fd);
}

expected<std::size_t, std::error_code> write_some(const OsFile& file,
                                                  std::span<const std::byte> bytes) noexcept {
  // Only an interrupted call is repeated, as it wrote nothing; a short count goes back to the
  // caller, who must send the rest.
  for (;;) {
    const ssize_t written = ::write(file.native(), bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno != EINTR) return unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace quillmark
