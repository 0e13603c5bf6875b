#pragma once

// What a recording is on disk. A folder named by the recording's id under the
// recordings directory, holding one spool file per source while it records
// (headerless little-endian float32, mono) and the mixed WAV file (16-bit
// mono PCM behind a plain 44-byte header) once finished; both at one rate.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "audio_dsp/sinc_parameters.hpp"

namespace quillmark {

// The recordings directory's name inside the application's data folder.
inline constexpr std::string_view kRecordingsFolderName = "recordings";

inline constexpr std::string_view kMicSpoolName = "mic.f32";
inline constexpr std::string_view kSystemSpoolName = "system.f32";
inline constexpr std::string_view kMeetingWavName = "meeting.wav";
// The WAV file while it is being mixed: renamed to kMeetingWavName only once
// it is complete and on the disk, so a mix cut short never looks finished.
inline constexpr std::string_view kMeetingWavPartialName = "meeting.wav.partial";
// Held by whoever works on the folder; there only while held (recording_lock.hpp).
inline constexpr std::string_view kRecordingLockName = ".lock";

// Samples per second of every spool file and of the WAV file.
inline constexpr std::uint32_t kRecordingSampleRate = kSpoolSampleRate;
inline constexpr std::size_t kSpoolSampleBytes = 4;
inline constexpr std::size_t kWavSampleBytes = 2;
inline constexpr std::size_t kWavHeaderSize = 44;

inline std::filesystem::path mic_spool_path(const std::filesystem::path& folder) {
  return folder / kMicSpoolName;
}
inline std::filesystem::path system_spool_path(const std::filesystem::path& folder) {
  return folder / kSystemSpoolName;
}
inline std::filesystem::path meeting_wav_path(const std::filesystem::path& folder) {
  return folder / kMeetingWavName;
}
inline std::filesystem::path meeting_wav_partial_path(const std::filesystem::path& folder) {
  return folder / kMeetingWavPartialName;
}
inline std::filesystem::path recording_lock_path(const std::filesystem::path& folder) {
  return folder / kRecordingLockName;
}

}  // namespace quillmark
