#include "recordings/recording_lock.hpp"

#include <utility>
#include <vector>

#include "recordings/lock_file.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

using Refused = RecordingLock::Refused;

}  // namespace

expected<RecordingLock, Refused> RecordingLock::take(const fs::path& folder) {
  auto file = lock_file::open_locked(recording_lock_path(folder));
  if (!file) return unexpected(file.error());
  return RecordingLock(folder, std::move(*file));
}

bool RecordingLock::held(const fs::path& folder) {
  return lock_file::probe_held(recording_lock_path(folder));
}

RecordingLock& RecordingLock::operator=(RecordingLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
  }
  return *this;
}

void RecordingLock::release() noexcept {
  if (!file_.is_open()) return;
  try {
    lock_file::let_go(recording_lock_path(folder_), file_);
  } catch (...) {
    file_.reset();  // the path could not be made: the lock goes all the same
  }
}

std::error_code RecordingLock::remove_folder() {
  const fs::path lock_file = recording_lock_path(folder_);
  std::error_code error;
  std::vector<fs::path> contents;
  fs::directory_iterator entries(folder_, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    if (entries->path().filename() != lock_file.filename()) contents.push_back(entries->path());
  }
  if (error) return error;
  for (const fs::path& entry : contents) {
    fs::remove_all(entry, error);
    if (error) return error;
  }
  release();
  fs::remove(folder_, error);
  return error;
}

}  // namespace quillmark
