#include "recordings/recording_lock.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "recordings/lock_file.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

using Refused = RecordingLock::Refused;
using Refusal = RecordingLock::Refusal;

// How long a removal waits for another process's brief lock on the emptied
// folder (its listing looks at it, and removes it itself when it can).
constexpr auto kRelockWait = std::chrono::seconds(2);
constexpr auto kRelockPause = std::chrono::milliseconds(2);

}  // namespace

expected<RecordingLock, Refused> RecordingLock::take(const fs::path& folder) {
  auto open = RecordingFolder::open(folder);
  if (!open) {
    if (open.error() == std::errc::no_such_file_or_directory ||
        open.error() == std::errc::not_a_directory) {
      return unexpected(Refused{Refusal::Gone, {}});
    }
    return unexpected(Refused{Refusal::Failed, open.error()});
  }
  return take(std::move(*open));
}

expected<RecordingLock, Refused> RecordingLock::take(RecordingFolder folder) {
  auto file = lock_file::open_locked(folder);
  if (!file) return unexpected(file.error());
  return RecordingLock(std::move(folder), std::move(*file));
}

bool RecordingLock::held(const fs::path& folder) {
  const auto open = RecordingFolder::open(folder);
  return open && lock_file::probe_held(*open);
}

bool RecordingLock::held(const RecordingFolder& folder) {
  return lock_file::probe_held(folder);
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
  lock_file::let_go(folder_, file_);
  file_.reset();
}

std::error_code RecordingLock::remove_folder() {
  const auto deadline = std::chrono::steady_clock::now() + kRelockWait;
  for (;;) {
    auto names = folder_.entries();
    if (!names) return names.error();
    for (const std::string& name : *names) {
      if (name == kRecordingLockName) continue;
      if (const auto error = folder_.remove(name)) return error;
    }
    release();
    const std::error_code removed = folder_.remove_self();
    if (removed != std::errc::directory_not_empty && removed != std::errc::file_exists) {
      return removed;
    }
    // Someone locked the emptied folder between the letting go and the
    // removal: once the lock is ours again, what they left goes too.
    for (;;) {
      auto again = lock_file::open_locked(folder_);
      if (again) {
        file_ = std::move(*again);
        break;
      }
      if (again.error().why == Refusal::Gone) return {};  // they removed it
      if (again.error().why == Refusal::Failed) return again.error().error;
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      std::this_thread::sleep_for(kRelockPause);
    }
  }
}

}  // namespace quillmark
