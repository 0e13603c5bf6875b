// The codec backends: the AudioEncoder suite against Ogg Opus and FLAC,
// and what each container must say about its stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "recordings/audio_encoder_contract.hpp"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class OpusRig final : public AudioEncoderRig {
 public:
  const AudioEncoder& encoder() const override { return encoder_; }
  bool lossless() const override { return false; }
  std::vector<std::int16_t> decode(const fs::path& path) const override {
    const fs::path out = fs::path(path.string() + ".wav");
    if (!run_tool("opusdec --quiet --no-dither --rate 16000 " + quoted(path) + " " + quoted(out))) {
      ADD_FAILURE() << "opusdec refused " << path;
      return {};
    }
    return wav_file_samples(out);
  }

 private:
  OggOpusEncoder encoder_;
};

class FlacRig final : public AudioEncoderRig {
 public:
  const AudioEncoder& encoder() const override { return encoder_; }
  bool lossless() const override { return true; }
  std::vector<std::int16_t> decode(const fs::path& path) const override {
    const fs::path out = fs::path(path.string() + ".wav");
    // flac -d checks the stream's MD5 against what it decodes.
    if (!run_tool("flac --silent --decode --force " + quoted(path) + " -o " + quoted(out))) {
      ADD_FAILURE() << "flac refused " << path;
      return {};
    }
    return wav_file_samples(out);
  }

 private:
  FlacEncoder encoder_;
};

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioEncoderContract,
    ::testing::Values(AudioEncoderBackend{"OggOpus", [] { return std::make_unique<OpusRig>(); }},
                      AudioEncoderBackend{"Flac", [] { return std::make_unique<FlacRig>(); }}),
    BackendName());

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::uint8_t* at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8U | at[i];
  return v;
}

// One Ogg page: its header fields and its packets' bytes, joined.
struct OggPage {
  std::uint8_t flags = 0;
  std::int64_t granule = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> body;
};
std::vector<OggPage> ogg_pages(const std::vector<std::uint8_t>& file) {
  std::vector<OggPage> pages;
  for (std::size_t at = 0; at + 27 <= file.size();) {
    if (std::memcmp(file.data() + at, "OggS", 4) != 0) break;
    OggPage page;
    page.flags = file[at + 5];
    std::memcpy(&page.granule, file.data() + at + 6, 8);
    page.sequence = le(file.data() + at + 18, 4);
    const std::size_t segments = file[at + 26];
    std::size_t body = 0;
    for (std::size_t s = 0; s < segments; ++s) body += file[at + 27 + s];
    const std::size_t start = at + 27 + segments;
    page.body.assign(file.begin() + static_cast<long>(start),
                     file.begin() + static_cast<long>(start + body));
    pages.push_back(std::move(page));
    at = start + body;
  }
  return pages;
}

class CodecFiles : public ::testing::Test {
 protected:
  fs::path encode(const AudioEncoder& encoder, unsigned channels, std::size_t frames,
                  std::size_t threads) {
    const fs::path path = dir_.path() / ("file-" + std::to_string(channels));
    const auto signal = steady_signal(frames, channels);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    auto encoding = encoder.start({channels, frames, threads, out});
    EXPECT_TRUE(encoding.has_value());
    if (!encoding) return path;
    Encoding& e = **encoding;
    for (std::size_t k = 0; k < e.pieces(); ++k) {
      const std::uint64_t from = e.piece_start(k);
      const std::uint64_t to = k + 1 < e.pieces() ? e.piece_start(k + 1) : frames;
      if (k > 0) {
        const std::uint64_t prime = from - std::min(from, e.prime_frames());
        EXPECT_TRUE(
            e.piece(k).prime({signal.data() + prime * channels, (from - prime) * channels}));
      }
      EXPECT_TRUE(e.piece(k).write({signal.data() + from * channels, (to - from) * channels}));
      EXPECT_TRUE(e.piece(k).finish());
    }
    EXPECT_TRUE(e.complete());
    encoding->reset();
    std::fclose(out);
    return path;
  }
  TempDir dir_;
};

// RFC 7845: an identification header alone on the first page, the comment
// header on the next, one logical stream whose last page ends it at the
// audio's own length (the pre-skip counted in), in pieces or not.
TEST_F(CodecFiles, OggOpusSaysWhatItsStreamIs) {
  const OggOpusEncoder encoder;
  constexpr std::size_t kFrames = 70 * 16000 + 123;
  for (const unsigned channels : {1U, 2U}) {
    SCOPED_TRACE(std::to_string(channels) + " channel(s)");
    const auto pages = ogg_pages(bytes_of(encode(encoder, channels, kFrames, 3)));
    ASSERT_GT(pages.size(), 3U);
    const std::vector<std::uint8_t>& head = pages[0].body;
    ASSERT_GE(head.size(), 19U);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
    EXPECT_EQ(head[8], 1);  // version
    EXPECT_EQ(head[9], channels);
    const std::uint32_t pre_skip = le(&head[10], 2);
    EXPECT_EQ(pre_skip % 3, 0U);  // whole 16 kHz samples
    EXPECT_GT(pre_skip, 0U);
    EXPECT_EQ(le(&head[12], 4), 16000U);  // the input's rate
    EXPECT_EQ(le(&head[16], 2), 0U);      // no output gain
    if (channels == 1) {
      EXPECT_EQ(head.size(), 19U);
      EXPECT_EQ(head[18], 0);
    } else {
      // Family 1 with its table: two streams, none coupled, each channel its own.
      EXPECT_EQ(std::vector<std::uint8_t>(head.begin() + 18, head.end()),
                (std::vector<std::uint8_t>{1, 2, 0, 0, 1}));
    }
    EXPECT_EQ(pages[0].flags, 0x02);  // beginning of the stream
    EXPECT_EQ(pages[0].granule, 0);
    EXPECT_EQ(std::string(pages[1].body.begin(), pages[1].body.begin() + 8), "OpusTags");
    EXPECT_EQ(pages[1].granule, 0);
    for (std::size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(pages[p].sequence, p);
    EXPECT_EQ(pages.back().flags & 0x04, 0x04);  // end of the stream
    EXPECT_EQ(pages.back().granule, static_cast<std::int64_t>(pre_skip + 3 * kFrames));
    for (std::size_t p = 3; p < pages.size(); ++p) {
      EXPECT_GE(pages[p].granule, pages[p - 1].granule) << "page " << p;
    }
  }
}

// The STREAMINFO block holds the stream's length and the MD5 of its audio
// (flac --test checks it against what it decodes), and a seek table
// reaches across the file.
TEST_F(CodecFiles, FlacSaysWhatItsStreamIs) {
  const FlacEncoder encoder;
  constexpr std::size_t kFrames = 65 * 16000 + 7;
  for (const unsigned channels : {1U, 2U}) {
    SCOPED_TRACE(std::to_string(channels) + " channel(s)");
    const fs::path path = encode(encoder, channels, kFrames, 4);
    const auto file = bytes_of(path);
    ASSERT_GT(file.size(), 42U);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "fLaC");
    const std::uint8_t* info = file.data() + 8;  // STREAMINFO, first and 34 bytes long
    EXPECT_EQ(file[4] & 0x7F, 0);
    EXPECT_EQ(file[5] << 16U | file[6] << 8U | file[7], 34U);
    const std::uint64_t packed =
        static_cast<std::uint64_t>(info[10]) << 56U | static_cast<std::uint64_t>(info[11]) << 48U |
        static_cast<std::uint64_t>(info[12]) << 40U | static_cast<std::uint64_t>(info[13]) << 32U |
        static_cast<std::uint64_t>(info[14]) << 24U | static_cast<std::uint64_t>(info[15]) << 16U |
        static_cast<std::uint64_t>(info[16]) << 8U | info[17];
    EXPECT_EQ(packed >> 44U, 16000U);                 // sample rate
    EXPECT_EQ((packed >> 41U & 0x7U) + 1, channels);  // channels
    EXPECT_EQ((packed >> 36U & 0x1FU) + 1, 16U);      // bits per sample
    EXPECT_EQ(packed & 0xFFFFFFFFFULL, kFrames);      // total samples
    EXPECT_NE(std::vector<std::uint8_t>(info + 18, info + 34), std::vector<std::uint8_t>(16, 0));
    EXPECT_TRUE(run_tool("flac --silent --test " + quoted(path)));
    // The seek table: one point every ten seconds.
    std::size_t points = 0;
    for (std::size_t at = 4; at + 4 <= file.size();) {
      const std::size_t length =
          std::size_t{file[at + 1]} << 16U | std::size_t{file[at + 2]} << 8U | file[at + 3];
      if ((file[at] & 0x7F) == 3) points = length / 18;
      if ((file[at] & 0x80) != 0) break;  // the last block
      at += 4 + length;
    }
    EXPECT_EQ(points, 7U);
  }
}

}  // namespace
}  // namespace quillmark::testing
