/*
 * Carries out the folder's operations on Windows by joining each entry name to the stored path and
 * calling the filesystem library. open checks the path once and leaves both OsFile members
 * default-constructed, so the methods here work from path_ alone and resolve it anew at each call.
 * Names go in and come out as UTF-8, so what entries returns can be handed straight to remove or
 * regular_size.
 */
#include "recordings/recording_folder.hpp"
#include "common/file_sync.hpp"
#include "common/stdio_file.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8; a plain char string would be read
// in the system's code page on Windows.
fs::path entry_path(const fs::path& folder, std::string_view name) {
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

// Windows keeps other users out of the per-user data folder by its access
// list, and its links need privileges to make: the folder is checked once,
// then used by its path.
expected<RecordingFolder, std::error_code> RecordingFolder::open(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder fails the is_directory test
  // below and is refused.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return unexpected(ec);
  if (!fs::exists(status))
    return unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (!fs::is_directory(status))
    return unexpected(std::make_error_code(std::errc::not_a_directory));
  return RecordingFolder(path, OsFile(), OsFile());
}

std::optional<std::uint64_t> RecordingFolder::regular_size(std::string_view name) const {
  std::error_code ec;
  const fs::path file = entry_path(path_, name);
  // If the status cannot be read, its type is not regular either, so ec needs no separate check
  // here.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

bool RecordingFolder::has_entry(std::string_view name) const {
  std::error_code ec;
  // A link whose target is missing still counts, because the link itself is examined.
  return fs::exists(fs::symlink_status(entry_path(path_, name), ec));
}

std::FILE* RecordingFolder::open_for_reading(std::string_view name) const {
  // Tests whether there is a size, not its value: an empty regular file gives 0 and is still
  // opened.
  if (!regular_size(name)) {
    errno = EINVAL;
    return nullptr;
  }
  return open_file(entry_path(path_, name), "rb");
}

expected<ReadOnlyFile, std::string> RecordingFolder::read_only(std::string_view name) const {
  return ReadOnlyFile::open(entry_path(path_, name));
}

std::FILE* RecordingFolder::create_for_writing(std::string_view name) const {
  // An absent name is no error for remove, so a first creation passes. A failed removal is
  // reported as EACCES, whatever its cause.
  if (const auto error = remove(name)) {
    errno = EACCES;
    return nullptr;
  }
  return open_private_file(entry_path(path_, name));
}

std::error_code RecordingFolder::rename(std::string_view from, std::string_view to) const {
  std::error_code ec;
  fs::rename(entry_path(path_, from), entry_path(path_, to), ec);
  return ec;
}

std::error_code RecordingFolder::remove(std::string_view name) const {
  std::error_code ec;
  fs::remove_all(entry_path(path_, name), ec);
  return ec;
}

expected<std::vector<std::string>, std::error_code> RecordingFolder::entries() const {
  std::error_code ec;
  std::vector<std::string> names;
  fs::directory_iterator listing(path_, ec);
  // An error ends the loop and is returned below in place of a partial list. The names are all
  // gathered before the caller sees them, so RecordingLock::remove_folder can delete entries
  // without disturbing a listing in progress.
  for (const fs::directory_iterator end; !ec && listing != end; listing.increment(ec)) {
    const std::u8string name = listing->path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  if (ec) return unexpected(ec);
  return names;
}

std::error_code RecordingFolder::remove_self() const {
  std::error_code ec;
  // Must stay remove, not remove_all: RecordingLock::remove_folder relies on the failure for a
  // non-empty folder to notice that someone has locked it again.
  fs::remove(path_, ec);
  return ec;
}

int RecordingFolder::sync() const {
  return sync_folder(path_);
}

}  // namespace quillmark
