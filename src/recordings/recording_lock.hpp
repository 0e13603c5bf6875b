#pragma once

// A recording folder belongs to whoever holds its lock: the process that
// records into it, for the whole capture and its mixdown, and briefly anyone
// who finishes or removes it. Any other process (a second window, a headless
// host beside the window) sees a held lock as a recording that is still
// running and leaves the folder alone. The lock is the operating system's
// (an advisory flock on Linux, a file opened without sharing on Windows), so
// a process that dies lets go of it with its death and the recording becomes
// an unfinished one that any process can finish.
//
// The lock file lives in the folder and exists only while someone holds it.
// It is used only as a regular file: anything else under its name (a link,
// a FIFO) is nobody's lock, and is removed and replaced by one when the lock
// is taken.

#include <filesystem>
#include <system_error>

#include "common/expected.hpp"
#include "common/private_files.hpp"
#include "recordings/recording_folder.hpp"

namespace quillmark {

class RecordingLock {
 public:
  enum class Refusal {
    Held,    // someone else holds it: the recording is running
    Gone,    // the folder is not there (any more)
    Failed,  // the system refused; `error` says why
  };
  struct Refused {
    Refusal why = Refusal::Failed;
    std::error_code error;
  };

  // Takes the lock of `folder` without waiting. On a folder where no lock can
  // be made at all (a read-only file system), nobody can be recording
  // either: the answer is a lock that holds nothing.
  // A folder that is a link, or no folder at all, is Gone.
  static expected<RecordingLock, Refused> take(const std::filesystem::path& folder);
  static expected<RecordingLock, Refused> take(RecordingFolder folder);

  // Whether someone holds the lock of `folder` right now. Creates nothing.
  static bool held(const std::filesystem::path& folder);
  static bool held(const RecordingFolder& folder);

  RecordingLock(RecordingLock&& other) noexcept = default;
  RecordingLock& operator=(RecordingLock&& other) noexcept;
  RecordingLock(const RecordingLock&) = delete;
  RecordingLock& operator=(const RecordingLock&) = delete;
  ~RecordingLock() { release(); }

  const std::filesystem::path& folder() const noexcept { return folder_.path(); }
  // The locked folder, held open: work inside it goes through this.
  const RecordingFolder& open_folder() const noexcept { return folder_; }

  // Removes the folder with everything in it, the lock file last, and lets
  // go. Another process may lock the emptied folder in the moment between
  // letting go and removing it (a listing, a finish): then the lock is taken
  // again and the removal goes on, for a bounded while; a lock still held
  // after that is errc::device_or_resource_busy. Otherwise the first failure
  // is the answer; what was removed stays removed, and the lock is still
  // held until this object goes.
  std::error_code remove_folder();

 private:
  RecordingLock(RecordingFolder folder, OsFile file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  void release() noexcept;

  RecordingFolder folder_;
  OsFile file_;
};

}  // namespace quillmark
