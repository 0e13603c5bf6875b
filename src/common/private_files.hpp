#pragma once

// Files and folders that only their owner may open: recordings are
// conversations. Folders are made 0700 and files 0600; the process's umask can
// only take more away. On Windows the per-user data folder's own access list
// already keeps other users out, so there the modes have no counterpart.

#include <cstddef>
#include <filesystem>
#include <span>
#include <system_error>

#include "common/expected.hpp"

namespace quillmark {

// An open file of the operating system's: a descriptor, or a Windows handle.
// Closed when destroyed.
class OsFile {
 public:
#ifdef _WIN32
  using Native = void*;
  static constexpr Native kNone = nullptr;
#else
  using Native = int;
  static constexpr Native kNone = -1;
#endif

  OsFile() = default;
  explicit OsFile(Native native) noexcept : native_(native) {}
  OsFile(OsFile&& other) noexcept : native_(other.release()) {}
  OsFile& operator=(OsFile&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile() {
    reset();
  }

  bool is_open() const noexcept {
    return native_ != kNone;
  }
  Native native() const noexcept {
    return native_;
  }
  Native release() noexcept {
    const Native n = native_;
    native_ = kNone;
    return n;
  }
  void reset(Native native = kNone) noexcept;

 private:
  Native native_ = kNone;
};

// Creates the folder 0700. errc::file_exists when something is already there
// (nothing is changed then), any other failure as the system reports it.
std::error_code create_private_directory(const std::filesystem::path& path);

// What stands at a path, its last part looked at without following a link:
// only a folder of this user's own may hold private files.
enum class FolderKind {
  Missing,
  Own,        // a folder this user owns
  Link,       // a symbolic link, wherever it points
  Others,     // a folder another user owns
  NotFolder,  // a file, a FIFO, ...
  Unknown,    // cannot be examined; `error` says why
};
struct FolderCheck {
  FolderKind kind = FolderKind::Unknown;
  unsigned long owner = 0;  // the owner's user id, for a folder (POSIX)
  std::error_code error;
};
FolderCheck inspect_folder(const std::filesystem::path& path) noexcept;

// Takes group and other permissions away from an existing file or folder
// made before recordings were private. Never widens; failures are ignored.
void narrow_to_owner(const std::filesystem::path& path) noexcept;

// Opens `path` for writing, created 0600 or emptied if it exists. A symbolic
// link in its place is not followed. Other handles may still read, write or
// delete the file meanwhile.
expected<OsFile, std::error_code> create_private_file(const std::filesystem::path& path);

// Writes as much of `bytes` as the system takes in one call: how many, or why
// none. A short count is not an error.
expected<std::size_t, std::error_code> write_some(const OsFile& file,
                                                  std::span<const std::byte> bytes) noexcept;

}  // namespace quillmark
