#include "recordings/mixdown.hpp"

#include <array>
#include <chrono>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "recordings/leftovers.hpp"
#include "recordings/mix_pass.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A spool file, when it is there as a regular file that opens; one that
// does not open is no source and stays as it is.
std::optional<ReadOnlyFile> open_spool(const RecordingFolder& folder, std::string_view name) {
  if (!folder.regular_size(name)) return std::nullopt;
  auto file = folder.read_only(name);
  if (!file) return std::nullopt;
  return std::move(*file);
}

// The WAV file of `choice`'s kind in the folder, when it is this program's
// and holds `choice`'s channels: what another format of it is made from.
struct WavBase {
  ReadOnlyFile file;
  WavLayout layout;
};
std::optional<WavBase> wav_base(const RecordingFolder& folder, OutputChoice choice) {
  const OutputChoice kind{choice.tracks, choice.echo_cancellation, OutputFormat::Wav};
  if (!folder.regular_size(output_file_name(kind))) return std::nullopt;
  auto file = folder.read_only(output_file_name(kind));
  if (!file || file->size() <= kWavHeaderSize) return std::nullopt;
  std::array<std::uint8_t, kWavHeaderSize> header{};
  const auto read = file->read_at(0, header);
  if (!read || *read != header.size()) return std::nullopt;
  WavLayout layout = read_wav_header(header);
  if (layout.channels != output_channels(choice)) return std::nullopt;
  // A file cut short holds what it holds.
  layout.frames = std::min<std::uint64_t>(
      layout.frames, (file->size() - kWavHeaderSize) / (kWavSampleBytes * layout.channels));
  if (layout.frames == 0) return std::nullopt;
  return WavBase{std::move(*file), layout};
}

// Mixes the spool files into `choice`'s file and, unless it is whole there
// already, the recording's own WAV file; then lets the spool files go.
expected<ReadOnlyFile, std::string> mix_spool_files(const RecordingFolder& folder,
                                                    OutputChoice choice,
                                                    const MixdownTools& tools) {
  const std::string_view target = output_file_name(choice);
  SpoolTracks tracks{open_spool(folder, kMicSpoolName), open_spool(folder, kSystemSpoolName)};
  if (tracks.frames() == 0) {
    // Mixed before, by a finish that let the spool files go.
    if (!choice.is_default() && folder.regular_size(kMeetingWavName).value_or(0) > kWavHeaderSize) {
      return unexpected(std::string(kTracksNoLongerKept));
    }
    return unexpected(std::string(kNoAudioCaptured));
  }
  std::vector<OutputChoice> outputs = {choice};
  if (!choice.is_default() && !holds_whole_mix(folder)) outputs.push_back(OutputChoice{});

  const auto bytes = [](const std::optional<ReadOnlyFile>& f) { return f ? f->size() : 0; };
  log_info("mixdown-start", "mixdown of ", folder.name(),
           " started: ", (tracks.mic ? 1 : 0) + (tracks.system ? 1 : 0), " spool file(s), ",
           bytes(tracks.mic) + bytes(tracks.system), " bytes, ",
           Fixed{static_cast<double>(tracks.frames()) / kRecordingSampleRate, 1}, " s at 16 kHz",
           choice.is_default() ? "" : "; for ", choice.is_default() ? "" : target);
  if (auto mixed = mix_tracks(folder, tracks, outputs, tools); !mixed) {
    return unexpected(std::move(mixed.error()));
  }
  // Every file of the pass is on the disk: the spool files are no longer the
  // only copy a crash is sure to leave. Closed first: Windows removes no
  // file that is open.
  const bool mic = tracks.mic.has_value();
  const bool system = tracks.system.has_value();
  tracks = {};
  if (mic) folder.remove(kMicSpoolName);
  if (system) folder.remove(kSystemSpoolName);
  return folder.read_only(target);
}

}  // namespace

expected<void, std::string> check_output_choice(const MixdownTools& tools, OutputChoice choice) {
  if (choice.echo_cancellation && tools.echo_cancellers == nullptr) {
    return unexpected(std::string(kEchoRemovalUnavailable));
  }
  if (choice.format != OutputFormat::Wav && tools.encoder(choice.format) == nullptr) {
    return unexpected(std::string(kFormatUnavailable));
  }
  return {};
}

expected<ReadOnlyFile, std::string> mixdown(const fs::path& folder, OutputChoice choice,
                                            const MixdownTools& tools) {
  auto open = RecordingFolder::open(folder);
  if (!open) return unexpected(open.error().message());
  return mixdown(*open, choice, tools);
}

expected<ReadOnlyFile, std::string> mixdown(const RecordingFolder& folder, OutputChoice choice,
                                            const MixdownTools& tools) {
  if (auto usable = check_output_choice(tools, choice); !usable) {
    return unexpected(std::move(usable.error()));
  }
  const std::string id = folder.name();
  const std::string_view target = output_file_name(choice);
  if (folder.regular_size(target)) {
    log_debug("mixdown-reuse", "mixdown of ", id, ": its ", target, " is already there");
    clear_leftovers(folder);
    return folder.read_only(target);
  }
  if (folder.has_entry(target)) {
    log_warning("mixdown-not-a-file", "mixdown of ", id, ": its ", target,
                " is not a regular file (a link, a FIFO or a folder); mixed again from its spool "
                "files");
  }
  const auto started = std::chrono::steady_clock::now();
  expected<ReadOnlyFile, std::string> made = unexpected(std::string());
  if (auto base = choice.format != OutputFormat::Wav ? wav_base(folder, choice) : std::nullopt) {
    // The same samples in another format: nothing to mix.
    log_info("mixdown-start", "mixdown of ", id, " started: ", target, " from its ",
             output_file_name({choice.tracks, choice.echo_cancellation, OutputFormat::Wav}));
    auto encoded = encode_from_wav(folder, base->file, base->layout, choice, tools);
    if (encoded) {
      clear_leftovers(folder);
      made = folder.read_only(target);
    } else {
      made = unexpected(std::move(encoded.error()));
    }
  } else {
    made = mix_spool_files(folder, choice, tools);
  }
  if (!made) {
    log_warning("mixdown-failed", "mixdown of ", id, " failed after ",
                Fixed{seconds_since(started), 2}, " s: ", made.error());
    return made;
  }
  if (choice.is_default()) {
    log_info("mixdown-end", "mixdown of ", id, " done in ", Fixed{seconds_since(started), 2},
             " s: ", made->size(), " bytes of WAV");
  } else {
    log_info("mixdown-end", "mixdown of ", id, " done in ", Fixed{seconds_since(started), 2},
             " s: ", made->size(), " bytes of ", target);
  }
  return made;
}

}  // namespace quillmark
