// The mixdown's output choices: the separate tracks, the echo-removed
// microphone and the compressed formats, through a stand-in codec and a
// stand-in canceller (the real ones have tests of their own under
// tests/platform/codec and the canceller's backend).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "recordings/mixdown.hpp"
#include "recordings/recording_layout.hpp"
#include "recordings/wav_header.hpp"
#include "recordings_fixture.hpp"
#include "support/fake_echo_canceller.hpp"
#include "support/raw_encoder.hpp"
#include "support/reference_mix.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::FakeEchoCancellers;
using testing::RawEncoder;
using testing::read_bytes;
using testing::reference_gain;
using testing::reference_mix;
using testing::write_samples;

constexpr OutputChoice kDefault{};

std::vector<OutputChoice> every_choice() {
  std::vector<OutputChoice> all;
  for (const OutputFileName& file : kOutputFileNames) all.push_back(file.choice);
  return all;
}

std::string describe(OutputChoice c) {
  return std::string(output_file_name(c));
}

std::vector<std::uint8_t> all_of(const ReadOnlyFile& file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  EXPECT_EQ(file.read_at(0, bytes).value_or(0), bytes.size());
  return bytes;
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The samples of a file the mixdown made, whatever its format: a WAV file's
// after its header (which must be ours, with `channels`), a stand-in file's.
std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& file, OutputChoice choice) {
  const unsigned channels = choice.tracks == OutputTracks::Separate ? 2 : 1;
  if (choice.format != OutputFormat::Wav) {
    unsigned got = 0;
    auto samples = testing::raw_samples(file, &got);
    EXPECT_EQ(got, channels) << describe(choice);
    return samples;
  }
  EXPECT_GE(file.size(), kWavHeaderSize);
  if (file.size() < kWavHeaderSize) return {};
  const WavLayout layout =
      read_wav_header(std::span<const std::uint8_t, kWavHeaderSize>(file.data(), kWavHeaderSize));
  EXPECT_EQ(layout.channels, channels) << describe(choice);
  EXPECT_EQ(layout.frames * channels * 2, file.size() - kWavHeaderSize) << describe(choice);
  std::vector<std::int16_t> samples((file.size() - kWavHeaderSize) / 2);
  std::memcpy(samples.data(), file.data() + kWavHeaderSize, samples.size() * 2);
  return samples;
}

std::vector<std::int16_t> interleave(const std::vector<std::int16_t>& left,
                                     const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> both(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    both[2 * i] = left[i];
    both[2 * i + 1] = right[i];
  }
  return both;
}

// Two tracks of unequal length, over several chunks, with a loud stretch
// that reaches the limiter, and a stand-in canceller's idea of the
// microphone cleaned of the system audio.
struct Tracks {
  std::vector<float> mic;
  std::vector<float> system;

  static Tracks make(std::size_t mic_length, std::size_t system_length) {
    Tracks t{std::vector<float>(mic_length), std::vector<float>(system_length)};
    for (std::size_t i = 0; i < mic_length; ++i) {
      t.mic[i] = 0.3F * std::sin(static_cast<float>(i) * 0.013F) +
                 (i / 9000 % 7 == 3 ? 0.5F * std::sin(static_cast<float>(i) * 0.31F) : 0.0F);
    }
    for (std::size_t i = 0; i < system_length; ++i) {
      t.system[i] =
          0.2F * std::sin(static_cast<float>(i) * 0.07F) * (i % 3000 < 2000 ? 1.0F : 0.1F);
    }
    return t;
  }

  std::vector<float> cleaned(const FakeEchoCancellers& echo, std::size_t short_by = 0) const {
    auto out = testing::subtract_echo(mic, system, echo.share, echo.delay);
    std::fill(out.end() - static_cast<long>(std::min(short_by, out.size())), out.end(), 0.0F);
    return out;
  }

  std::size_t frames() const { return std::max(mic.size(), system.size()); }

  // What a file of `kind` must hold, from the mixdown's rules written out
  // plainly: the mono mix, or each source on its own channel, each with the
  // gain of its own levels.
  std::vector<std::int16_t> expected(OutputChoice kind, const FakeEchoCancellers& echo,
                                     std::size_t short_by = 0) const {
    const std::vector<float> cleaned_mic = cleaned(echo, short_by);
    const std::vector<float>& m = kind.echo_cancellation && !system.empty() ? cleaned_mic : mic;
    const float mic_gain = reference_gain(m);
    const float system_gain = reference_gain(system);
    if (kind.tracks == OutputTracks::Mono) {
      return reference_mix({m, system}, {mic_gain, system_gain}, frames());
    }
    return interleave(reference_mix({m}, {mic_gain}, frames()),
                      reference_mix({system}, {system_gain}, frames()));
  }
};

class MixdownChoices : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "1700000000000"; }
  void place(const Tracks& t) const {
    if (!t.mic.empty()) write_samples(folder() / kMicSpoolName, t.mic);
    if (!t.system.empty()) write_samples(folder() / kSystemSpoolName, t.system);
  }
  expected<std::vector<std::uint8_t>, std::string> mix(OutputChoice choice) const {
    auto file = mixdown(folder(), choice, tools());
    if (!file) return unexpected(file.error());
    return all_of(*file);
  }
  MixdownTools tools() const { return {&raw_, &raw_, &echo_}; }

  testing::TempDir dir_;
  RawEncoder raw_;
  FakeEchoCancellers echo_;
};

// Each file holds what its name says, by the mono mix's rules; beside it the
// recording's own WAV file is the default mix, byte for byte; the spool files
// and every scratch file are gone.
TEST_F(MixdownChoices, EveryChoiceMakesItsFileAndTheDefaultMixBesideIt) {
  const Tracks tracks = Tracks::make(90001, 140000);
  raw_.pieces = 3;
  raw_.prime = 1000;
  fs::create_directories(folder());
  place(tracks);
  const auto default_mix = mix(kDefault);
  ASSERT_TRUE(default_mix.has_value()) << default_mix.error();
  // What each kind of file holds, whatever its format.
  std::map<std::pair<OutputTracks, bool>, std::vector<std::int16_t>> kinds;
  for (const OutputChoice choice : every_choice()) {
    auto& samples = kinds[{choice.tracks, choice.echo_cancellation}];
    if (samples.empty()) samples = tracks.expected(choice, echo_);
  }
  const std::vector<std::int16_t>& mono = kinds[{OutputTracks::Mono, false}];
  EXPECT_EQ(samples_of(*default_mix, kDefault), mono);

  for (const OutputChoice choice : every_choice()) {
    SCOPED_TRACE(describe(choice));
    fs::remove_all(folder());
    place(tracks);
    const auto made = mix(choice);
    ASSERT_TRUE(made.has_value()) << made.error();
    const std::vector<std::int16_t>& want = kinds[{choice.tracks, choice.echo_cancellation}];
    const std::vector<std::int16_t> got = samples_of(*made, choice);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(read_bytes(folder() / output_file_name(choice)), *made);
    EXPECT_EQ(read_bytes(folder() / kMeetingWavName), *default_mix);
    EXPECT_EQ(entries(folder()), (std::set<std::string>{std::string(kMeetingWavName),
                                                        std::string(output_file_name(choice))}));
    if (choice.format != OutputFormat::Wav) {
      // Each later piece was primed with the frames just before it.
      const unsigned channels = choice.tracks == OutputTracks::Separate ? 2 : 1;
      ASSERT_EQ(raw_.log.primed.size(), 3U);
      for (std::size_t k = 1; k < 3; ++k) {
        const std::size_t start = raw_.log.piece_starts[k];
        EXPECT_TRUE(
            raw_.log.primed[k] ==
            std::vector<std::int16_t>(want.begin() + static_cast<long>((start - 1000) * channels),
                                      want.begin() + static_cast<long>(start * channels)))
            << "piece " << k;
      }
    }
    if (choice.echo_cancellation) {
      EXPECT_EQ(echo_.feed.samples, tracks.mic.size());
      EXPECT_FALSE(echo_.feed.unequal);
      EXPECT_TRUE(echo_.feed.finished);
    }
  }
}

// An hour's mix is split between threads in stretches of a minute or more:
// one long enough for several is still the mix of the whole sources.
TEST_F(MixdownChoices, AMixInStretchesIsTheMixOfTheWholeSources) {
  const Tracks tracks = Tracks::make(2'300'001, 2'200'000);
  fs::create_directories(folder());
  place(tracks);
  const auto made = mix(kDefault);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(samples_of(*made, kDefault) == tracks.expected(kDefault, echo_));
}

// The canceller's contract, as the mixdown keeps it: both tracks fed in
// equal lengths (the system audio padded with silence past its end), and a
// cleaned track of the microphone's length whatever the canceller gives.
TEST_F(MixdownChoices, TheCancellerIsFedBothTracksAndItsTrackKeepsTheMicrophonesLength) {
  struct Case {
    std::size_t mic, system, short_by;
  };
  for (const Case c : {Case{90000, 40000, 0}, Case{40000, 90000, 0}, Case{70000, 70000, 600}}) {
    SCOPED_TRACE(std::to_string(c.mic) + " " + std::to_string(c.system) + " short by " +
                 std::to_string(c.short_by));
    fs::remove_all(folder());
    const Tracks tracks = Tracks::make(c.mic, c.system);
    place(tracks);
    echo_.short_by = c.short_by;
    const OutputChoice choice{OutputTracks::Separate, true, OutputFormat::Wav};
    const auto made = mix(choice);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(echo_.feed.samples, c.mic);
    EXPECT_FALSE(echo_.feed.unequal);
    EXPECT_TRUE(samples_of(*made, choice) == tracks.expected(choice, echo_, c.short_by));
  }
}

TEST_F(MixdownChoices, WithoutASystemTrackThereIsNoEchoToRemove) {
  const Tracks tracks = Tracks::make(50000, 0);
  fs::create_directories(folder());
  place(tracks);
  const OutputChoice choice{OutputTracks::Mono, true, OutputFormat::Wav};
  const auto made = mix(choice);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(echo_.made.load(), 0);
  EXPECT_EQ(*made, read_bytes(folder() / kMeetingWavName));
}

// What a build or a canceller cannot do is said before anything is touched,
// or, for a canceller that cannot start, with the spool files kept.
TEST_F(MixdownChoices, WhatCannotBeMadeLeavesTheSpoolFiles) {
  const Tracks tracks = Tracks::make(30000, 30000);
  fs::create_directories(folder());
  place(tracks);
  const std::set<std::string> spools = {std::string(kMicSpoolName), std::string(kSystemSpoolName)};
  const OutputChoice echo{OutputTracks::Mono, true, OutputFormat::Wav};
  const OutputChoice opus{OutputTracks::Mono, false, OutputFormat::Opus};
  EXPECT_EQ(mixdown(folder(), echo, {&raw_, &raw_, nullptr}).error(), kEchoRemovalUnavailable);
  EXPECT_EQ(mixdown(folder(), opus, {nullptr, &raw_, &echo_}).error(), kFormatUnavailable);
  // WAV files need nothing a build may lack, the separate tracks included.
  EXPECT_TRUE(check_output_choice({}, {OutputTracks::Separate, false, OutputFormat::Wav}));
  EXPECT_EQ(entries(folder()), spools);

  echo_.refusal = "no memory for the filter";
  EXPECT_EQ(mix(echo).error(), std::string(kEchoRemovalFailedPrefix) + "no memory for the filter");
  EXPECT_EQ(entries(folder()), spools);

  // A codec that fails while it encodes, or as it ends its file.
  echo_.refusal.clear();
  raw_.pieces = 3;
  raw_.fail_after_writes = 2;
  EXPECT_EQ(mix(opus).error(), RawEncoder::kFailure);
  EXPECT_EQ(entries(folder()), spools);
  raw_.fail_after_writes = -1;
  raw_.fail_complete = true;
  EXPECT_EQ(mix(opus).error(), RawEncoder::kFailure);
  EXPECT_EQ(entries(folder()), spools);
}

// Once the spool files are gone, a later finish gives what the folder still
// holds: a file already there as it is, another format of a WAV file from
// it; separate tracks or echo removal that no file holds, one sentence.
TEST_F(MixdownChoices, LaterFinishesGiveWhatTheFolderStillHolds) {
  const Tracks tracks = Tracks::make(60000, 45000);
  fs::create_directories(folder());
  place(tracks);
  const OutputChoice tracks_wav{OutputTracks::Separate, false, OutputFormat::Wav};
  const auto first = mix(tracks_wav);
  ASSERT_TRUE(first.has_value()) << first.error();

  const auto mono_wav = read_bytes(folder() / kMeetingWavName);
  EXPECT_EQ(*mix(kDefault), mono_wav);
  EXPECT_EQ(*mix(tracks_wav), *first);
  EXPECT_EQ(raw_.log.starts.load(), 0);

  struct Case {
    OutputChoice choice;
    std::vector<std::int16_t> samples;  // empty: kTracksNoLongerKept
  };
  const Case cases[] = {
      {{OutputTracks::Mono, false, OutputFormat::Opus}, tracks.expected(kDefault, echo_)},
      {{OutputTracks::Separate, false, OutputFormat::Flac}, tracks.expected(tracks_wav, echo_)},
      {{OutputTracks::Mono, true, OutputFormat::Wav}, {}},
      {{OutputTracks::Separate, true, OutputFormat::Opus}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.choice));
    const auto made = mix(c.choice);
    if (c.samples.empty()) {
      EXPECT_EQ(made.error(), kTracksNoLongerKept);
      EXPECT_FALSE(fs::exists(folder() / output_file_name(c.choice)));
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_TRUE(samples_of(*made, c.choice) == c.samples);
    // Asked again: the file as it is, not made again.
    const int starts = raw_.log.starts.load();
    EXPECT_EQ(*mix(c.choice), *made);
    EXPECT_EQ(raw_.log.starts.load(), starts);
  }
  EXPECT_EQ(read_bytes(folder() / kMeetingWavName), mono_wav);

  // A folder that never held audio has nothing to give in any form.
  fs::remove_all(folder());
  fs::create_directories(folder());
  EXPECT_EQ(mix(tracks_wav).error(), kNoAudioCaptured);
}

// A crash between the files of one pass: whatever was renamed is whole,
// the recording's own WAV file comes last, and until it is there the spool
// files stay, so the next finish mixes from them again.
TEST_F(MixdownChoices, ACrashBetweenTheFilesOfAPassKeepsTheSpoolFiles) {
  const Tracks tracks = Tracks::make(48000, 40000);
  fs::create_directories(folder());
  place(tracks);
  const OutputChoice tracks_opus{OutputTracks::Separate, false, OutputFormat::Opus};
  ASSERT_TRUE(mix(tracks_opus).has_value());
  const auto opus_file = read_bytes(folder() / output_file_name(tracks_opus));
  const auto mono_wav = read_bytes(folder() / kMeetingWavName);

  // As a crash after the first rename leaves it.
  fs::remove(folder() / kMeetingWavName);
  testing::write_bytes(folder() / kMeetingWavPartialName, 300);
  place(tracks);
  EXPECT_EQ(*mix(tracks_opus), opus_file);  // whole, so given as it is
  EXPECT_TRUE(fs::exists(folder() / kMicSpoolName));
  const auto again = mix(kDefault);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, mono_wav);
  EXPECT_EQ(entries(folder()), (std::set<std::string>{std::string(kMeetingWavName),
                                                      std::string(output_file_name(tracks_opus))}));
}

}  // namespace
}  // namespace quillmark
