/*
 * Creates, inspects and writes the private files and folders through the Windows API. Handles are
 * owned by OsFile, and failures carry the GetLastError number in the system category. No modes or
 * owners are handled, so inspect_folder never answers Others and leaves the owner at 0.
 */
#include "common/private_files.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace quillmark {

void OsFile::reset(Native native) noexcept {
  if (native_ != kNone) CloseHandle(native_);
  native_ = native;
}

std::error_code create_private_directory(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) != 0) return {};
  // Read at once, since a later API call may replace the thread's last error.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
}

void narrow_to_owner(const std::filesystem::path&) noexcept {}

// Ownership is the per-user data folder's access list's business here.
FolderCheck inspect_folder(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // Not finding the path is an answer, not a failure, so it passes on to the Missing test.
  if (ec && ec != std::errc::no_such_file_or_directory) return {FolderKind::Unknown, 0, ec};
  if (!std::filesystem::exists(status)) return {FolderKind::Missing, 0, {}};
  if (std::filesystem::is_symlink(status)) return {FolderKind::Link, 0, {}};
  if (!std::filesystem::is_directory(status)) return {FolderKind::NotFolder, 0, {}};
  return {FolderKind::Own, 0, {}};
}

expected<OsFile, std::error_code> create_private_file(const std::filesystem::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return OsFile(handle);
}

expected<std::size_t, std::error_code> write_some(const OsFile& file,
                                                  std::span<const std::byte> bytes) noexcept {
  // The count is clamped before the cast, which would otherwise drop the high bits: exactly 4 GiB
  // would turn into 0.
  const DWORD asked =
      static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
  DWORD written = 0;
  if (WriteFile(file.native(), bytes.data(), asked, &written, nullptr) == 0) {
    return unexpected(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return static_cast<std::size_t>(written);
}

}  // namespace quillmark
