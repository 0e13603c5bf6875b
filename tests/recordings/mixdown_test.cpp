#include "recordings/mixdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include "audio_dsp/level_histogram.hpp"
#include "audio_dsp/mix_chunk.hpp"
#include "recordings/wav_header.hpp"  // kMaxWavSamples
#include "recordings_fixture.hpp"
#include "support/reference_mix.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_samples;

std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8U) | b[at + i];
  return v;
}

// Everything the mixdown's file holds, from where it stands.
std::vector<std::uint8_t> all_of(const ReadOnlyFile& file) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  EXPECT_EQ(file.read_at(0, bytes).value_or(0), bytes.size());
  return bytes;
}

expected<std::vector<std::uint8_t>, std::string> mix(const fs::path& folder) {
  auto file = mixdown(folder);
  if (!file) return unexpected(file.error());
  return all_of(*file);
}

std::int16_t sample_at(const std::vector<std::uint8_t>& wav, std::size_t i) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8U)));
}

class Mixdown : public ::testing::Test {
 protected:
  fs::path mic() const { return dir_.path() / "mic.f32"; }
  fs::path system() const { return dir_.path() / "system.f32"; }
  fs::path wav() const { return dir_.path() / "meeting.wav"; }
  fs::path partial() const { return dir_.path() / "meeting.wav.partial"; }
  testing::TempDir dir_;
};

TEST_F(Mixdown, HeaderSizesAndUnequalLengths) {
  write_samples(mic(), std::vector<float>(100, 0.1F));
  write_samples(system(), std::vector<float>(70000, 0.25F));  // more than one chunk
  const auto bytes = mix(dir_.path());
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_EQ(bytes->size(), 44U + 2 * 70000);
  EXPECT_EQ(*bytes, read_bytes(wav()));

  const std::uint8_t header[36] = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                                   'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                   0x80, 0x3E, 0,   0,   0x00, 0x7D, 0, 0, 2,   0,   16,  0};
  for (std::size_t i = 0; i < 36; ++i) {
    if (i < 4 || i >= 8) {
      EXPECT_EQ((*bytes)[i], header[i]) << i;
    }
  }
  EXPECT_EQ(std::string(bytes->begin() + 36, bytes->begin() + 40), "data");
  EXPECT_EQ(le32_at(*bytes, 4), bytes->size() - 8);
  EXPECT_EQ(le32_at(*bytes, 40), bytes->size() - 44);

  // Each source brought to about 0.35; the microphone only under its 100 samples.
  const std::int16_t system_alone = sample_at(*bytes, 100);
  EXPECT_NEAR(system_alone, 0.35 * 0.25 / 0.251 * 32767, 2);
  EXPECT_EQ(sample_at(*bytes, 69999), system_alone);
  EXPECT_NEAR(sample_at(*bytes, 99), system_alone + 0.35 * 0.1 / 0.101 * 32767, 2);
  EXPECT_FALSE(fs::exists(mic()));
  EXPECT_FALSE(fs::exists(system()));
}

TEST_F(Mixdown, SecondFinishReturnsTheSameBytesWithoutReadingSpoolFiles) {
  std::vector<float> voice(20000);
  for (std::size_t i = 0; i < voice.size(); ++i)
    voice[i] = 0.4F * static_cast<float>(i % 50) / 25.0F - 0.4F;
  write_samples(system(), voice);
  const auto first = mix(dir_.path());
  ASSERT_TRUE(first.has_value());
  write_samples(mic(), std::vector<float>(50000, 0.9F));  // would change the mix if read
  const auto second = mix(dir_.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  // Beside a whole WAV file a spool file is a leftover, and goes.
  EXPECT_FALSE(fs::exists(mic()));
}

// The mix is the conversation too: only its owner may open it, whatever the
// umask lets through.
TEST_F(Mixdown, TheWavIsOnlyTheOwners) {
  write_samples(mic(), std::vector<float>(1600, 0.25F));
  const ::mode_t before = ::umask(0);
  const auto mixed = mix(dir_.path());
  ::umask(before);
  ASSERT_TRUE(mixed.has_value()) << mixed.error();
  EXPECT_EQ(fs::status(wav()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Mixdown, NothingToMix) {
  EXPECT_EQ(mix(dir_.path()).error(), kNoAudioCaptured);
  EXPECT_FALSE(fs::exists(wav()));

  write_samples(mic(), {});
  testing::write_bytes(system(), 3);  // not even one whole sample
  EXPECT_EQ(mix(dir_.path()).error(), kNoAudioCaptured);
  EXPECT_FALSE(fs::exists(wav()));
  EXPECT_TRUE(fs::exists(mic()));
  EXPECT_TRUE(fs::exists(system()));
}

TEST_F(Mixdown, TornLastSampleIsDropped) {
  write_samples(mic(), std::vector<float>(1000, 0.2F));
  { std::ofstream(mic(), std::ios::binary | std::ios::app) << "abc"; }
  const auto bytes = mix(dir_.path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 44U + 2000U);
}

TEST_F(Mixdown, SilentSourceKeepsUnitGain) {
  std::vector<float> faint(8000, 0.0F);
  faint[10] = 0.5F;  // one click among silence: under the 99.9th percentile
  write_samples(mic(), faint);
  const auto bytes = mix(dir_.path());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(sample_at(*bytes, 10), 16383);
  EXPECT_EQ(sample_at(*bytes, 11), 0);
}

TEST_F(Mixdown, TooLongForTheHeaderKeepsEverything) {
  // Sparse: nothing of it is read before the length is refused.
  testing::write_bytes(mic(), (kMaxWavSamples + 1) * 4);
  write_samples(system(), std::vector<float>(100, 0.1F));
  EXPECT_EQ(mix(dir_.path()).error(), kRecordingTooLong);
  EXPECT_FALSE(fs::exists(wav()));
  EXPECT_EQ(fs::file_size(mic()), (kMaxWavSamples + 1) * 4);
  EXPECT_TRUE(fs::exists(system()));
}

TEST_F(Mixdown, UnwritableOutputKeepsTheSpoolFiles) {
  write_samples(mic(), std::vector<float>(100, 0.1F));
  // A file size limit below the WAV file's: its writing fails (EFBIG).
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  ::rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  ::rlimit limited = before;
  limited.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto result = mix(dir_.path());
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, ignored);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
  EXPECT_TRUE(fs::exists(mic()));
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(Mixdown, ALeftoverPartialFileIsNeverReturnedAndTheSpoolFilesMixAgain) {
  std::vector<float> voice(40000);
  for (std::size_t i = 0; i < voice.size(); ++i)
    voice[i] = 0.3F * static_cast<float>(i % 40) / 40.0F;
  write_samples(mic(), voice);
  write_samples(system(), std::vector<float>(30000, -0.2F));
  testing::TempDir reference;
  write_samples(reference.path() / "mic.f32", voice);
  write_samples(reference.path() / "system.f32", std::vector<float>(30000, -0.2F));
  const auto expected_wav = mix(reference.path());
  ASSERT_TRUE(expected_wav.has_value());

  // What a mix killed half-way leaves: the spool files and part of a WAV file.
  { std::ofstream(partial(), std::ios::binary) << "RIFF, and then half a WAV file"; }
  const auto bytes = mix(dir_.path());
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, *expected_wav);
  EXPECT_EQ(read_bytes(wav()), *expected_wav);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(mic()));
  EXPECT_FALSE(fs::exists(system()));
}

// A mix over many chunks is the mix of the whole sources in one go, wherever
// the shorter source ends.
TEST_F(Mixdown, ALongMixIsTheMixOfTheWholeSources) {
  struct Case {
    std::size_t mic;
    std::size_t system;
  };
  for (const Case c :
       {Case{300001, 200000}, Case{300001, 100000}, Case{262144, 262144}, Case{90000, 400003}}) {
    SCOPED_TRACE(std::to_string(c.mic) + " + " + std::to_string(c.system));
    testing::TempDir folder;
    std::vector<float> mic(c.mic);
    std::vector<float> system(c.system);
    for (std::size_t i = 0; i < mic.size(); ++i)
      mic[i] = 0.3F * std::sin(static_cast<float>(i) * 0.01F);
    for (std::size_t i = 0; i < system.size(); ++i) system[i] = (i % 7 == 0 ? 0.9F : -0.05F);
    write_samples(folder.path() / "mic.f32", mic);
    write_samples(folder.path() / "system.f32", system);

    LevelHistogram mic_levels;
    LevelHistogram system_levels;
    mic_levels.add(mic);
    system_levels.add(system);
    const std::size_t n = std::max(mic.size(), system.size());
    const MixInput inputs[] = {{mic, source_gain(mic_levels)},
                               {system, source_gain(system_levels)}};
    std::vector<std::uint8_t> expected_wav(44 + 2 * n);
    const auto header = wav_header(n);
    std::copy(header.begin(), header.end(), expected_wav.begin());
    std::vector<float> scratch;
    mix_chunk(inputs, n, scratch, expected_wav.data() + 44);

    const auto bytes = mix(folder.path());
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_TRUE(*bytes == expected_wav);
  }
}

// The mixer works through each chunk in batches of 2,048 samples; a source
// that ends inside a later batch of a later chunk must still mix as the
// per-sample rules say. Noise of up to 0.1 (so each source's gain is 3.5)
// with, batch by batch in turn, nothing more, a few sums of about 0.875 (just
// past the knee), or a few far past it; the batches where a source ends hold
// noise only, so the mixer takes them in its batched form.
TEST_F(Mixdown, SourcesEndingInsideALaterBatchMixAsThePerSampleRulesSay) {
  constexpr std::size_t kChunk = 65536;
  constexpr std::size_t kBatch = 2048;
  std::uint64_t state = 1;
  const auto noise = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return 0.1F * (static_cast<float>(state >> 40U) / 8388608.0F - 1.0F);
  };
  const auto source = [&](std::size_t length) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) {
      const std::size_t batch = i / kBatch;
      const std::size_t at = i % kBatch;
      if (batch % 5 == 1 && at % 500 == 77) {
        x[i] = 0.125F;
      } else if (batch % 5 == 3 && at % 700 == 11) {
        x[i] = -0.28F;
      } else {
        x[i] = noise();
      }
    }
    return x;
  };
  const std::vector<float> mic_samples = source(kChunk + 3 * kBatch + 700);
  const std::vector<float> system_samples = source(2 * kChunk + 5 * kBatch + 9);
  write_samples(mic(), mic_samples);
  write_samples(system(), system_samples);
  const std::vector<float> gains = {testing::reference_gain(mic_samples),
                                    testing::reference_gain(system_samples)};
  ASSERT_NEAR(gains[0], 3.5F, 1e-5F);
  ASSERT_NEAR(gains[1], 3.5F, 1e-5F);
  const std::size_t n = system_samples.size();
  const auto expected = testing::reference_mix({mic_samples, system_samples}, gains, n);

  const auto bytes = mix(dir_.path());
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_EQ(bytes->size(), 44 + 2 * n);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (sample_at(*bytes, i) == expected[i]) continue;
    if (differ++ == 0) {
      ADD_FAILURE() << "first difference at sample " << i << " (chunk " << i / kChunk << ", batch "
                    << i % kChunk / kBatch << "): " << sample_at(*bytes, i) << ", not "
                    << expected[i];
    }
  }
  EXPECT_EQ(differ, 0U) << "samples that differ";
}

TEST_F(Mixdown, TheAnswerStaysReadableWhenTheFolderIsRemoved) {
  write_samples(system(), std::vector<float>(16000, 0.25F));
  const auto file = mixdown(dir_.path());
  ASSERT_TRUE(file.has_value());
  const auto written = read_bytes(wav());
  fs::remove_all(dir_.path());
  EXPECT_EQ(all_of(*file), written);
}

}  // namespace
}  // namespace quillmark
