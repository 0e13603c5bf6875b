#pragma once

// What a recording is on disk. A folder named by the recording's id under the
// recordings directory, holding one spool file per source while it records
// (headerless little-endian float32, mono) and the mixed WAV file (16-bit
// mono PCM behind a plain 44-byte header) once finished; both at one rate.
// Beside the WAV file, a finish may leave the other files a page asked for
// (output_file_name).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "audio_dsp/sinc_parameters.hpp"
#include "recordings/output_choice.hpp"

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
// The microphone track with the system audio's echo removed, kept only while
// a mix that asked for it runs: the mix reads it twice (levels, then mix).
inline constexpr std::string_view kEchoRemovedMicScratchName = "mic-echo-removed.f32.partial";

// Every file a finish can make, by what it holds, and its name while it is
// written. The mono mix without echo removal in WAV is kMeetingWavName: the
// recording's own mix, which every finish that lets the spool files go makes
// too. Each name says what the file is; a renamed file is whole and on the
// disk, a partial one is never read.
struct OutputFileName {
  OutputChoice choice;
  std::string_view name;
  std::string_view partial;
};
inline constexpr std::array kOutputFileNames = {
    OutputFileName{
        {OutputTracks::Mono, false, OutputFormat::Wav}, kMeetingWavName, kMeetingWavPartialName},
    OutputFileName{
        {OutputTracks::Mono, false, OutputFormat::Opus}, "meeting.opus", "meeting.opus.partial"},
    OutputFileName{
        {OutputTracks::Mono, false, OutputFormat::Flac}, "meeting.flac", "meeting.flac.partial"},
    OutputFileName{{OutputTracks::Mono, true, OutputFormat::Wav},
                   "meeting-echo-removed.wav",
                   "meeting-echo-removed.wav.partial"},
    OutputFileName{{OutputTracks::Mono, true, OutputFormat::Opus},
                   "meeting-echo-removed.opus",
                   "meeting-echo-removed.opus.partial"},
    OutputFileName{{OutputTracks::Mono, true, OutputFormat::Flac},
                   "meeting-echo-removed.flac",
                   "meeting-echo-removed.flac.partial"},
    OutputFileName{{OutputTracks::Separate, false, OutputFormat::Wav},
                   "meeting-tracks.wav",
                   "meeting-tracks.wav.partial"},
    OutputFileName{{OutputTracks::Separate, false, OutputFormat::Opus},
                   "meeting-tracks.opus",
                   "meeting-tracks.opus.partial"},
    OutputFileName{{OutputTracks::Separate, false, OutputFormat::Flac},
                   "meeting-tracks.flac",
                   "meeting-tracks.flac.partial"},
    OutputFileName{{OutputTracks::Separate, true, OutputFormat::Wav},
                   "meeting-tracks-echo-removed.wav",
                   "meeting-tracks-echo-removed.wav.partial"},
    OutputFileName{{OutputTracks::Separate, true, OutputFormat::Opus},
                   "meeting-tracks-echo-removed.opus",
                   "meeting-tracks-echo-removed.opus.partial"},
    OutputFileName{{OutputTracks::Separate, true, OutputFormat::Flac},
                   "meeting-tracks-echo-removed.flac",
                   "meeting-tracks-echo-removed.flac.partial"},
};

constexpr const OutputFileName& output_file(OutputChoice choice) {
  for (const OutputFileName& file : kOutputFileNames) {
    if (file.choice == choice) return file;
  }
  return kOutputFileNames.front();  // every choice is in the table
}
constexpr std::string_view output_file_name(OutputChoice choice) {
  return output_file(choice).name;
}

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
