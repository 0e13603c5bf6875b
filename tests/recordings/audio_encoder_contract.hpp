#pragma once

// What every AudioEncoder backend must do, as one suite each backend's test
// instantiates with its rig:
//   INSTANTIATE_TEST_SUITE_P(Name, AudioEncoderContract,
//                            ::testing::Values(AudioEncoderBackend{...}), BackendName());
// The rig owns the encoder and decodes what it wrote through the codec's
// reference decoder; the suite drives the encoding as the mixdown does (each
// piece primed, written in stretches of odd sizes, finished, then the file
// completed) and holds the decoded audio to what went in: the same length
// always, the same samples for a lossless codec, the same levels and the
// same channels for a lossy one, and joins between pieces that cannot be
// told from the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "recordings/audio_encoder.hpp"
#include "support/audio_checks.hpp"
#include "support/backend_name.hpp"
#include "support/test_app.hpp"

namespace quillmark::testing {

class AudioEncoderRig {
 public:
  virtual ~AudioEncoderRig() = default;
  virtual const AudioEncoder& encoder() const = 0;
  virtual bool lossless() const = 0;
  // The file at `path` decoded by the codec's own tool to 16 kHz 16-bit
  // interleaved frames; empty when the tool refused it.
  virtual std::vector<std::int16_t> decode(const std::filesystem::path& path) const = 0;
};
struct AudioEncoderBackend {
  std::string name;
  std::function<std::unique_ptr<AudioEncoderRig>()> make;
};

class AudioEncoderContract : public ::testing::TestWithParam<AudioEncoderBackend> {
 protected:
  void SetUp() override { rig_ = GetParam().make(); }

  struct Encoded {
    std::filesystem::path path;
    std::vector<std::uint64_t> starts;
  };

  // Encodes `frames` as the mixdown would, on one thread piece after piece.
  Encoded encode(const std::vector<std::int16_t>& frames, unsigned channels, std::size_t threads,
                 const std::string& file) {
    Encoded out{dir_.path() / file, {}};
    std::FILE* stream = std::fopen(out.path.c_str(), "wb");
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return out;
    const std::uint64_t count = frames.size() / channels;
    auto encoding = rig_->encoder().start({channels, count, threads, stream});
    EXPECT_TRUE(encoding.has_value()) << encoding.error();
    if (!encoding) {
      std::fclose(stream);
      return out;
    }
    Encoding& e = **encoding;
    for (std::size_t k = 0; k < e.pieces(); ++k) out.starts.push_back(e.piece_start(k));
    const auto span_of = [&](std::uint64_t from, std::uint64_t to) {
      return std::span<const std::int16_t>(frames.data() + from * channels, (to - from) * channels);
    };
    for (std::size_t k = 0; k < e.pieces(); ++k) {
      const std::uint64_t from = out.starts[k];
      const std::uint64_t to = k + 1 < e.pieces() ? out.starts[k + 1] : count;
      if (k > 0) {
        const auto primed =
            e.piece(k).prime(span_of(from - std::min(from, e.prime_frames()), from));
        EXPECT_TRUE(primed.has_value()) << primed.error();
      }
      for (std::uint64_t at = from; at < to; at += 7001) {
        const auto wrote = e.piece(k).write(span_of(at, std::min<std::uint64_t>(to, at + 7001)));
        EXPECT_TRUE(wrote.has_value()) << wrote.error();
      }
      EXPECT_TRUE(e.piece(k).finish().has_value());
    }
    const auto completed = e.complete();
    EXPECT_TRUE(completed.has_value()) << completed.error();
    encoding->reset();
    EXPECT_EQ(std::fclose(stream), 0);
    return out;
  }

  std::unique_ptr<AudioEncoderRig> rig_;
  TempDir dir_;
};

// Every length, mono and stereo, decodes to as many frames as went in, and
// to the same samples for a lossless codec.
TEST_P(AudioEncoderContract, EveryLengthDecodesToAsManyFrames) {
  for (const unsigned channels : {1U, 2U}) {
    for (const std::size_t frames : {std::size_t{1}, std::size_t{319}, std::size_t{321},
                                     std::size_t{16000}, std::size_t{70001}}) {
      SCOPED_TRACE(std::to_string(channels) + " channel(s), " + std::to_string(frames) + " frames");
      const auto signal = steady_signal(frames, channels);
      const auto file = encode(signal, channels, 4, "short-" + std::to_string(frames));
      const auto decoded = rig_->decode(file.path);
      ASSERT_EQ(decoded.size(), signal.size());
      if (rig_->lossless()) {
        EXPECT_TRUE(decoded == signal);
      }
    }
  }
}

// Each channel holds its own source at its own level, and nothing of the
// other's.
TEST_P(AudioEncoderContract, ChannelsKeepTheirSourcesAndLevels) {
  const std::size_t frames = 5 * 16000;
  const auto signal = steady_signal(frames, 2);
  const auto decoded = rig_->decode(encode(signal, 2, 1, "stereo").path);
  ASSERT_EQ(decoded.size(), signal.size());
  for (unsigned c = 0; c < 2; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const auto source = channel(signal, 2, c);
    const auto got = channel(decoded, 2, c);
    const auto other = channel(decoded, 2, 1 - c);
    // Second by second, past the codec's first moments.
    for (std::size_t s = 1; s < 5; ++s) {
      EXPECT_NEAR(
          decibels(rms(got, s * 16000, (s + 1) * 16000), rms(source, s * 16000, (s + 1) * 16000)),
          0.0, 1.0)
          << "second " << s;
    }
    const double own = c == 0 ? 300.0 : 1250.0;
    EXPECT_GT(10 * std::log10(tone_power(got, own) / tone_power(other, own)), 30.0);
  }
}

// A file in pieces: the pieces start where they say, each later than the
// one before, and the audio runs through their joins without a click or a
// gap: around every join the level follows the source's nearly as closely
// as a single encoder's does at the same place.
TEST_P(AudioEncoderContract, PiecesJoinWithoutATrace) {
  const std::size_t frames = 100 * 16000;
  const auto signal = steady_signal(frames, 1);
  const auto pieces = encode(signal, 1, 3, "pieces");
  ASSERT_FALSE(pieces.starts.empty());
  EXPECT_LE(pieces.starts.size(), 3U);
  EXPECT_EQ(pieces.starts.front(), 0U);
  EXPECT_TRUE(std::is_sorted(pieces.starts.begin(), pieces.starts.end()) &&
              std::adjacent_find(pieces.starts.begin(), pieces.starts.end()) ==
                  pieces.starts.end());
  const auto decoded = rig_->decode(pieces.path);
  ASSERT_EQ(decoded.size(), signal.size());
  if (rig_->lossless()) {
    EXPECT_TRUE(decoded == signal);
    return;
  }
  const auto whole = encode(signal, 1, 1, "whole");
  EXPECT_EQ(whole.starts.size(), 1U);
  const auto single = rig_->decode(whole.path);
  ASSERT_EQ(single.size(), signal.size());
  const auto source = channel(signal, 1, 0);
  const auto got = channel(decoded, 1, 0);
  const auto reference = channel(single, 1, 0);
  // The largest level difference from the source in 10 ms windows.
  constexpr std::size_t kWindow = 160;
  const auto worst = [&](const std::vector<double>& x, std::size_t from, std::size_t to) {
    double most = 0;
    for (std::size_t at = from; at + kWindow <= to; at += kWindow) {
      most = std::max(most,
                      std::abs(decibels(rms(x, at, at + kWindow), rms(source, at, at + kWindow))));
    }
    return most;
  };
  EXPECT_LT(worst(got, 16000, frames), 3.0);
  for (std::size_t k = 1; k < pieces.starts.size(); ++k) {
    SCOPED_TRACE("join " + std::to_string(k) + " at frame " + std::to_string(pieces.starts[k]));
    const std::size_t from = pieces.starts[k] - 4 * kWindow;
    const std::size_t to = pieces.starts[k] + 30 * kWindow;
    // A primed piece starts within about a decibel of where a single
    // encoder stands, for a few tens of milliseconds; one started cold lands
    // further off.
    EXPECT_LT(worst(got, from, to), worst(reference, from, to) + 1.5);
  }
}

}  // namespace quillmark::testing
