#include "recordings/recording_store.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "common/private_files.hpp"
#include "recordings/leftovers.hpp"
#include "recordings/recording_folder.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

bool is_well_formed_id(std::string_view id) {
  return !id.empty() && id.size() <= 20 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder name read as a start time: an optional "+", then digits that fit in
// 64 bits. Anything else is not a recording folder.
std::optional<std::uint64_t> parse_started_at(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

// A folder name as UTF-8 text (Windows names are UTF-16 underneath).
std::string name_of(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return {name.begin(), name.end()};
}

fs::path path_of(std::string_view id) {
  return fs::path(std::u8string(id.begin(), id.end()));
}

// Samples of audio, from the sizes of regular files alone: the mixed file
// when it holds any sample, else the longer spool file.
std::uint64_t audio_samples(const RecordingFolder& folder) {
  const std::uint64_t wav = folder.regular_size(kMeetingWavName).value_or(0);
  if (wav > kWavHeaderSize) return (wav - kWavHeaderSize) / kWavSampleBytes;
  return std::max(folder.regular_size(kMicSpoolName).value_or(0),
                  folder.regular_size(kSystemSpoolName).value_or(0)) /
         kSpoolSampleBytes;
}

std::uint64_t now_millis(std::chrono::system_clock::duration since_epoch) {
  return static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::milliseconds>(since_epoch).count());
}

// A refused lock as the page reads it.
std::string refusal_text(const RecordingLock::Refused& refused) {
  switch (refused.why) {
    case RecordingLock::Refusal::Held:
      return std::string(kRecordingStillRunning);
    case RecordingLock::Refusal::Gone:
      return std::string(kRecordingGone);
    case RecordingLock::Refusal::Failed:
      break;
  }
  return refused.error.message();
}

// Folders to try before giving up: a second's worth of ids.
constexpr int kIdAttempts = 1000;

}  // namespace

expected<std::string, std::string> new_recording_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return unexpected(std::string(kClockBefore1970));
  return std::to_string(now_millis(since_epoch));
}

expected<NewRecording, std::string> create_recording(const RecordingsRoot& root) {
  auto dir = root.dir();
  if (!dir) return unexpected(std::move(dir.error()));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return unexpected(std::string(kClockBefore1970));
  std::uint64_t candidate = now_millis(since_epoch);
  std::error_code last;
  for (int attempt = 0; attempt < kIdAttempts; ++attempt, ++candidate) {
    std::string id = std::to_string(candidate);
    fs::path folder = *dir / path_of(id);
    last = create_private_directory(folder);
    if (last == std::errc::file_exists) continue;  // taken: the next millisecond
    if (last) return unexpected(last.message());
    // Between its creation and this lock the folder is empty and unlocked: a
    // listing elsewhere may remove it, or lock it for that; either way it is
    // someone else's now, and the next id is tried.
    auto lock = RecordingLock::take(folder);
    if (lock) return NewRecording{std::move(id), std::move(folder), std::move(*lock)};
    if (lock.error().why == RecordingLock::Refusal::Failed) {
      std::error_code ignored;
      fs::remove(folder, ignored);
      return unexpected(lock.error().error.message());
    }
  }
  return unexpected(last ? last.message() : std::string(kRecordingStillRunning));
}

expected<fs::path, std::string> resolve_recording(const RecordingsRoot& root, std::string_view id) {
  if (!is_well_formed_id(id)) return unexpected(std::string(kUnknownRecording));
  auto dir = root.dir();
  if (!dir) return unexpected(std::move(dir.error()));
  fs::path folder = *dir / path_of(id);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // A link among the recordings is no recording, wherever it leads.
  if (fs::is_symlink(status)) return unexpected(std::string(kUnknownRecording));
  if (!fs::is_directory(status)) return unexpected(std::string(kRecordingGone));
  return folder;
}

expected<RecordingLock, std::string> claim_recording(const RecordingsRoot& root,
                                                     std::string_view id) {
  auto folder = resolve_recording(root, id);
  if (!folder) return unexpected(std::move(folder.error()));
  auto lock = RecordingLock::take(*folder);
  if (!lock) return unexpected(refusal_text(lock.error()));
  return std::move(*lock);
}

expected<std::vector<UnfinishedRecording>, std::string> list_recordings(
    const RecordingsRoot& root, std::span<const std::string> busy) {
  auto dir = root.dir();
  if (!dir) return unexpected(std::move(dir.error()));

  std::error_code ec;
  fs::directory_iterator entries(*dir, ec);
  if (ec) return unexpected(ec.message());

  std::vector<UnfinishedRecording> listed;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const fs::path& path = entries->path();
    std::string name;
    try {
      name = name_of(path);
    } catch (const std::exception&) {
      continue;  // a name that is not text at all
    }
    const auto started_at = parse_started_at(name);
    if (!started_at) continue;
    // Only folders are recordings; a stray file with a numeric name is not
    // ours to remove, and a link is never followed, so whatever it leads to
    // is neither counted nor removed. Once open, the folder is worked on
    // through its descriptor alone.
    auto folder = RecordingFolder::open(path);
    if (!folder) {
      std::error_code link_ec;
      if (entries->is_symlink(link_ec)) {
        log_warning("recordings-link-skipped", "recordings entry ", name,
                    " is a symbolic link, not a recording: not listed, followed or removed");
      }
      continue;
    }
    // Someone records into it (this process or another): not offered, not
    // touched. A recording this process is mixing is offered all the same.
    const bool mixing_here = std::find(busy.begin(), busy.end(), name) != busy.end();
    if (!mixing_here && RecordingLock::held(*folder)) continue;

    if (const std::uint64_t samples = audio_samples(*folder); samples >= kRecordingSampleRate) {
      if (!mixing_here && has_leftovers(*folder)) {
        if (auto lock = RecordingLock::take(std::move(*folder))) {
          clear_leftovers(lock->open_folder());
        }
      }
      listed.push_back({name, *started_at, samples / kRecordingSampleRate});
      continue;
    }
    if (mixing_here) continue;
    // Too short to offer: removed, under its lock, so that a recording that
    // takes the folder meanwhile is never pulled from under its writers.
    auto lock = RecordingLock::take(std::move(*folder));
    if (lock && audio_samples(lock->open_folder()) < kRecordingSampleRate) lock->remove_folder();
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const UnfinishedRecording& a, const UnfinishedRecording& b) {
                     return a.started_at < b.started_at;
                   });
  return listed;
}

expected<void, std::string> remove_recording(const RecordingsRoot& root, std::string_view id) {
  auto lock = claim_recording(root, id);
  if (!lock) return unexpected(std::move(lock.error()));
  if (const std::error_code error = lock->remove_folder()) {
    // Another process took the folder's lock meanwhile and kept it.
    if (error == std::errc::device_or_resource_busy) {
      return unexpected(std::string(kRecordingStillRunning));
    }
    return unexpected(error.message());
  }
  return {};
}

}  // namespace quillmark
