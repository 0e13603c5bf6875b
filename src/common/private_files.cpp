/*
 * Implements the owner-only file and folder operations twice, with the Windows API or with POSIX
 * calls, and _WIN32 picks the half that is built. Both halves keep one contract: OsFile owns the
 * handle, errors come back as std::error_code, and write_some may accept fewer bytes than it was
 * given. They differ in access control, since only the POSIX half sets modes and compares owners.
 */
#include "common/private_files.hpp"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quillmark {

#ifdef _WIN32

// Closes the old handle first, so passing the handle already held would leave a closed one stored.
void OsFile::reset(Native native) noexcept {
  if (native_ != kNone) CloseHandle(native_);
  native_ = native;
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) != 0) return {};
  const DWORD error = GetLastError();
  // Mapped to the portable code, so callers can test for errc::file_exists on either system; other
  // errors keep their Windows number.
  if (error == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
}

void narrow_to_owner(const std::filesystem::path&) noexcept {}

// Ownership is the per-user data folder's access list's business here.
FolderCheck inspect_folder(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // A missing path may also set `ec`; it is let through here so that the next test reports Missing
  // rather than Unknown.
  if (ec && ec != std::errc::no_such_file_or_directory) return {FolderKind::Unknown, 0, ec};
  if (!std::filesystem::exists(status)) return {FolderKind::Missing, 0, {}};
  // symlink_status does not follow the link, so a link to a folder is reported as Link, not Own.
  if (std::filesystem::is_symlink(status)) return {FolderKind::Link, 0, {}};
  if (!std::filesystem::is_directory(status)) return {FolderKind::NotFolder, 0, {}};
  return {FolderKind::Own, 0, {}};
}

expected<OsFile, std::error_code> create_private_file(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with the null that OsFile uses for
  // "none", so it must be caught before wrapping.
  if (handle == INVALID_HANDLE_VALUE) {
    return unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return OsFile(handle);
}

expected<std::size_t, std::error_code> write_some(const OsFile& file,
                                                  std::span<const std::byte> bytes) noexcept {
  // WriteFile takes a 32-bit count. A 5 GiB span is cut to 4294967295 bytes, and the caller sees a
  // short count.
  const DWORD asked =
      static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
  DWORD written = 0;
  if (WriteFile(file.native(), bytes.data(), asked, &written, nullptr) == 0) {
    return unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return static_cast<std::size_t>(written);
}

#else

void OsFile::reset(Native native) noexcept {
  if (native_ != kNone) ::close(native_);
  native_ = native;
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  // mkdir makes only the last part of the path, so the parent must exist; an existing entry gives
  // EEXIST, which equals errc::file_exists.
  if (::mkdir(path.c_str(), S_IRWXU) == 0) return {};
  return {errno, std::generic_category()};
}

FolderCheck inspect_folder(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {FolderKind::Missing, 0, {}};
    return {FolderKind::Unknown, 0, {errno, std::generic_category()}};
  }
  if (S_ISLNK(info.st_mode)) return {FolderKind::Link, info.st_uid, {}};
  if (!S_ISDIR(info.st_mode)) return {FolderKind::NotFolder, info.st_uid, {}};
  // Compares with the effective user id, the one the system uses for file access checks.
  if (info.st_uid != ::geteuid()) return {FolderKind::Others, info.st_uid, {}};
  return {FolderKind::Own, info.st_uid, {}};
}

void narrow_to_owner(const std::filesystem::path& path) noexcept {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  const mode_t wide = info.st_mode & (S_IRWXG | S_IRWXO);
  // Clearing bits from the current mode can only narrow it: 0644 becomes 0600, and a file already
  // at 0400 is not touched.
  if (wide != 0) ::chmod(path.c_str(), info.st_mode & ~wide & 07777);
}

expected<OsFile, std::error_code> create_private_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail if the last part of the path is a link, so O_TRUNC cannot empty the
  // link's target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return unexpected(std::error_code(errno, std::generic_category()));
  return OsFile(fd);
}

expected<std::size_t, std::error_code> write_some(const OsFile& file,
                                                  std::span<const std::byte> bytes) noexcept {
  for (;;) {
    const ssize_t written = ::write(file.native(), bytes.data(), bytes.size());
    if (written >= 0) return static_cast<std::size_t>(written);
    // EINTR means that a signal arrived before any byte was written, so repeating the call cannot
    // write data twice.
    if (errno != EINTR) return unexpected(std::error_code(errno, std::generic_category()));
  }
}

#endif

}  // namespace quillmark
