// The compressed files of a finish through the real codecs, decoded by the
// codecs' own tools and held to the WAV files of the same choice: the same
// samples in FLAC, the same length, levels and channels in Opus.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/recordings_fixture.hpp"
#include "support/audio_checks.hpp"
#include "support/test_app.hpp"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::vector<std::int16_t> decoded(const fs::path& file, OutputFormat format) {
  const fs::path out = fs::path(file.string() + ".decoded.wav");
  const std::string command =
      format == OutputFormat::Opus
          ? "opusdec --quiet --no-dither --rate 16000 " + quoted(file) + " " + quoted(out)
          : "flac --silent --decode --force " + quoted(file) + " -o " + quoted(out);
  EXPECT_TRUE(run_tool(command)) << command;
  return wav_file_samples(out);
}

// A voice on the microphone (a low tone that comes and goes) and music on
// the system audio (a high one), of unequal lengths.
void place_tracks(const fs::path& folder) {
  std::vector<float> mic(11 * 16000);
  std::vector<float> system(13 * 16000);
  for (std::size_t i = 0; i < mic.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    mic[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 220 * t) *
                                (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t)));
  }
  for (std::size_t i = 0; i < system.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    system[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1800 * t));
  }
  write_samples(folder / kMicSpoolName, mic);
  write_samples(folder / kSystemSpoolName, system);
}

TEST(CodecMixdown, CompressedFilesHoldWhatTheWavFilesOfTheirChoiceHold) {
  const OggOpusEncoder opus;
  const FlacEncoder flac;
  const MixdownTools tools{&opus, &flac, nullptr};
  TempDir dir;
  for (const OutputTracks tracks : {OutputTracks::Mono, OutputTracks::Separate}) {
    // The WAV file of this choice, from a copy of the same tracks.
    const fs::path wav_folder = dir.path() / "wav";
    fs::remove_all(wav_folder);
    place_tracks(wav_folder);
    const OutputChoice wav_choice{tracks, false, OutputFormat::Wav};
    ASSERT_TRUE(mixdown(wav_folder, wav_choice, tools).has_value());
    unsigned channels = 0;
    const auto want = wav_file_samples(wav_folder / output_file_name(wav_choice), &channels);
    ASSERT_EQ(channels, tracks == OutputTracks::Separate ? 2U : 1U);

    for (const OutputFormat format : {OutputFormat::Flac, OutputFormat::Opus}) {
      const OutputChoice choice{tracks, false, format};
      SCOPED_TRACE(std::string(output_file_name(choice)));
      const fs::path folder = dir.path() / std::string(output_file_name(choice));
      place_tracks(folder);
      const auto made = mixdown(folder, choice, tools);
      ASSERT_TRUE(made.has_value()) << made.error();
      // The default mix beside it, byte for byte.
      EXPECT_EQ(read_bytes(folder / kMeetingWavName), read_bytes(wav_folder / kMeetingWavName));
      const auto got = decoded(folder / output_file_name(choice), format);
      ASSERT_EQ(got.size(), want.size());
      if (format == OutputFormat::Flac) {
        EXPECT_TRUE(got == want);
        continue;
      }
      for (unsigned c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto source = channel(want, channels, c);
        const auto heard = channel(got, channels, c);
        for (std::size_t s = 1; s < 10; ++s) {
          EXPECT_NEAR(decibels(rms(heard, s * 16000, (s + 1) * 16000),
                               rms(source, s * 16000, (s + 1) * 16000)),
                      0.0, 1.0)
              << "second " << s;
        }
        if (channels == 2) {
          // The microphone's voice on the left only, the music on the right only.
          const double own = c == 0 ? 220.0 : 1800.0;
          const auto other = channel(got, channels, 1 - c);
          EXPECT_GT(10 * std::log10(tone_power(heard, own) / tone_power(other, own)), 30.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmark::testing
