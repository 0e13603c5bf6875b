#include "recordings/leftovers.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/little_endian.hpp"
#include "common/log.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

constexpr auto kLeftoverNames = [] {
  std::array<std::string_view, 3 + kOutputFileNames.size()> names{kMicSpoolName, kSystemSpoolName,
                                                                  kEchoRemovedMicScratchName};
  for (std::size_t i = 0; i < kOutputFileNames.size(); ++i) {
    names[3 + i] = kOutputFileNames[i].partial;
  }
  return names;
}();

std::uint32_t field_at(const std::array<std::uint8_t, kWavHeaderSize>& header, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, header.data() + at, sizeof value);
  return little_endian32(value);
}

}  // namespace

bool holds_whole_mix(const RecordingFolder& folder) {
  const auto wav = folder.read_only(kMeetingWavName);
  if (!wav || wav->size() < kWavHeaderSize) return false;
  std::array<std::uint8_t, kWavHeaderSize> header{};
  const auto read = wav->read_at(0, header);
  if (!read || *read != header.size()) return false;
  return std::memcmp(header.data(), "RIFF", 4) == 0 && field_at(header, 4) == wav->size() - 8 &&
         field_at(header, 40) == wav->size() - kWavHeaderSize;
}

namespace {

// The leftovers among the folder's entries: one listing, however many names
// a leftover may have.
std::vector<std::string_view> leftovers_in(const RecordingFolder& folder) {
  std::vector<std::string_view> found;
  const auto wav = folder.regular_size(kMeetingWavName);
  if (!wav || *wav <= kWavHeaderSize) return found;
  const auto entries = folder.entries();
  if (!entries) return found;
  for (const std::string_view name : kLeftoverNames) {
    if (std::find(entries->begin(), entries->end(), name) != entries->end()) found.push_back(name);
  }
  return found;
}

}  // namespace

bool has_leftovers(const RecordingFolder& folder) {
  return !leftovers_in(folder).empty();
}

void clear_leftovers(const RecordingFolder& folder) {
  const std::vector<std::string_view> found = leftovers_in(folder);
  if (found.empty() || !holds_whole_mix(folder)) return;
  for (const std::string_view name : found) {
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
