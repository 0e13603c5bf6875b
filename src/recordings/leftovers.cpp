/*
 * Decides whether a finished WAV file makes the files beside it redundant, and deletes them if so.
 * A cheap look at sizes and names comes first; the header is read only when there is something to
 * delete.
 */
#include "recordings/leftovers.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

constexpr std::array kLeftoverNames = {kMicSpoolName, kSystemSpoolName, kMeetingWavPartialName};

std::uint32_t field_at(const std::array<std::uint8_t, kWavHeaderSize>& header, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, header.data() + at, sizeof value);
  return little_endian32(value);
}

// A short read counts as not whole. With a 44-byte header, a 1,044-byte file must hold 1,036 at
// offset 4 and 1,000 at offset 40.
bool wav_is_whole(const RecordingFolder& folder) {
  const auto wav = folder.read_only(kMeetingWavName);
  if (!wav || wav->size() < kWavHeaderSize) return false;
  std::array<std::uint8_t, kWavHeaderSize> header{};
  const auto read = wav->read_at(0, header);
  if (!read || *read != header.size()) return false;
  return std::memcmp(header.data(), "RIFF", 4) == 0 && field_at(header, 4) == wav->size() - 8 &&
         field_at(header, 40) == wav->size() - kWavHeaderSize;
}

}  // namespace

bool has_leftovers(const RecordingFolder& folder) {
  const auto wav = folder.regular_size(kMeetingWavName);
  // A WAV file of just a header holds no samples, so it never justifies a deletion.
  if (!wav || *wav <= kWavHeaderSize) return false;
  for (const std::string_view name : kLeftoverNames) {
    if (folder.has_entry(name)) return true;
  }
  return false;
}

void clear_leftovers(const RecordingFolder& folder) {
  if (!has_leftovers(folder) || !wav_is_whole(folder)) return;
  for (const std::string_view name : kLeftoverNames) {
    if (!folder.has_entry(name)) continue;
    // A failed removal is only logged and the loop goes on; the entry still there makes a later
    // call try again.
    if (const auto error = folder.remove(name)) {
      log_info("recording-leftovers", "recording ", folder.name(), ": ", name,
               " beside its finished WAV file could not be removed: ", error.message());
    } else {
      log_info("recording-leftovers", "recording ", folder.name(), ": removed ", name,
               " left beside its finished WAV file");
    }
  }
}

}  // namespace quillmark
