#pragma once

// One recording folder, held open. Everything done inside it goes through
// the open folder, never again through its path: a folder swapped for a
// link after it was opened cannot redirect a read, a write or a removal to
// wherever that link points. The folder is opened without following a link
// in its place, and the files inside are used only when they are regular
// files: a link, a FIFO or a device under a recording's file name is no
// recording's file. Nothing here can block on such an entry.
//
// On Windows the folder is checked once when opened (a link is refused) and
// then used by its path, as before.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/expected.hpp"
#include "common/private_files.hpp"
#include "common/read_only_file.hpp"

namespace quillmark {

class RecordingFolder {
 public:
  // Opens the folder at `path` (its parents are followed, its last part is
  // not). A link, a file or anything else that is not a folder gives
  // errc::not_a_directory; a missing one errc::no_such_file_or_directory.
  static expected<RecordingFolder, std::error_code> open(const std::filesystem::path& path);

  RecordingFolder(RecordingFolder&&) noexcept = default;
  RecordingFolder& operator=(RecordingFolder&&) noexcept = default;
  RecordingFolder(const RecordingFolder&) = delete;
  RecordingFolder& operator=(const RecordingFolder&) = delete;
  ~RecordingFolder() = default;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string name() const { return path_.filename().string(); }

  // The size of the entry `name` when it is a regular file; nothing when it
  // is absent, anything else, or cannot be examined.
  std::optional<std::uint64_t> regular_size(std::string_view name) const;

  // Whether any entry, of whatever kind, is called `name`.
  bool has_entry(std::string_view name) const;

  // The regular file `name`, opened for reading; nullptr (errno set) for
  // anything else.
  std::FILE* open_for_reading(std::string_view name) const;
  expected<ReadOnlyFile, std::string> read_only(std::string_view name) const;

  // A new file `name` (0600) for writing in binary; whatever entry had that
  // name is removed first. nullptr (errno set) on failure.
  std::FILE* create_for_writing(std::string_view name) const;

  // Renames the entry `from` to `to`, replacing the entry `to` whatever it is.
  std::error_code rename(std::string_view from, std::string_view to) const;

  // Removes the entry `name`, whatever it is (a folder with what it holds;
  // a link itself, never what it points at). An absent entry is no error.
  std::error_code remove(std::string_view name) const;

  // The names of the folder's entries, "." and ".." left out.
  expected<std::vector<std::string>, std::error_code> entries() const;

  // Removes the folder itself from its parent; it must be empty by then
  // (errc::directory_not_empty otherwise). An already removed folder is no
  // error.
  std::error_code remove_self() const;

  // Puts the folder's entries on the disk; 0 or the errno of the failure.
  int sync() const;

  // The open folder, for the lock file's own calls (recording_lock.hpp).
  OsFile::Native native() const noexcept { return dir_.native(); }

 private:
  RecordingFolder(std::filesystem::path path, OsFile parent, OsFile dir)
      : path_(std::move(path)), parent_(std::move(parent)), dir_(std::move(dir)) {}

  std::filesystem::path path_;
  OsFile parent_;  // the recordings directory (POSIX)
  OsFile dir_;     // the folder itself (POSIX)
};

}  // namespace quillmark
