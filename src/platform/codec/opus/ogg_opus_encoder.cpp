#include "platform/codec/opus/ogg_opus_encoder.hpp"

#include <ogg/ogg.h>
#include <opus.h>
#include <opus_multistream.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

namespace quillmark {
namespace {

constexpr opus_int32 kRate = 16000;
constexpr int kFrame = 320;                   // 20 ms at 16 kHz
constexpr std::int64_t kGranulePerFrame = 3;  // Ogg Opus counts at 48 kHz
constexpr opus_int32 kBitratePerChannel = 24000;
// Chosen by measuring an hour of speech: at 1 the encoder runs about 480
// times real time on one core (the hour in under 4 s on two), transcribes
// as well as opusenc's default and stays within a fifth of a decibel of its
// spectral distance from the WAV; 0 is 7% faster but transcribes worse, and
// 2 costs a third more for a few hundredths of a decibel.
constexpr int kComplexity = 1;
constexpr std::uint64_t kPrimeFrames = kRate;         // a second before each piece
constexpr std::uint64_t kLeastPiece = 30ULL * kRate;  // half a minute
constexpr std::size_t kMostPacket = 1500;

// Mono through the plain encoder, which makes the same packets as a
// one-stream multistream encoder in three quarters of the time; two
// channels through the multistream encoder, as two uncoupled streams.
struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
  void operator()(OpusMSEncoder* encoder) const { opus_multistream_encoder_destroy(encoder); }
};

std::string opus_text(int error) {
  return std::string("Opus: ") + opus_strerror(error) + ".";
}

std::string write_error_text(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

// Each channel a mono stream of its own.
constexpr unsigned char kMapping[2] = {0, 1};

class SpeechEncoder {
 public:
  static expected<SpeechEncoder, std::string> make(unsigned channels) {
    int error = OPUS_OK;
    SpeechEncoder made;
    if (channels == 1) {
      made.mono_.reset(opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error));
      if (!made.mono_) return unexpected(opus_text(error));
    } else {
      made.multi_.reset(opus_multistream_encoder_create(kRate, static_cast<int>(channels),
                                                        static_cast<int>(channels), 0, kMapping,
                                                        OPUS_APPLICATION_VOIP, &error));
      if (!made.multi_) return unexpected(opus_text(error));
    }
    if (error != OPUS_OK) return unexpected(opus_text(error));
    for (const int set :
         {made.ctl(OPUS_SET_BITRATE(kBitratePerChannel * static_cast<opus_int32>(channels))),
          made.ctl(OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)), made.ctl(OPUS_SET_COMPLEXITY(kComplexity)),
          made.ctl(OPUS_SET_LSB_DEPTH(16))}) {
      if (set != OPUS_OK) return unexpected(opus_text(set));
    }
    return made;
  }

  template <typename... Args>
  int ctl(int request, Args... args) {
    return mono_ ? opus_encoder_ctl(mono_.get(), request, args...)
                 : opus_multistream_encoder_ctl(multi_.get(), request, args...);
  }

  // One 20 ms frame; the packet's length, or a negative error.
  int encode(const std::int16_t* frame, unsigned char* packet, opus_int32 room) {
    return mono_ ? opus_encode(mono_.get(), frame, kFrame, packet, room)
                 : opus_multistream_encode(multi_.get(), frame, kFrame, packet, room);
  }

 private:
  std::unique_ptr<OpusEncoder, EncoderDeleter> mono_;
  std::unique_ptr<OpusMSEncoder, EncoderDeleter> multi_;
};

struct StreamDeleter {
  void operator()(ogg_stream_state* stream) const { ogg_stream_destroy(stream); }
};
using StreamPtr = std::unique_ptr<ogg_stream_state, StreamDeleter>;

class OpusPiece final : public EncodingPiece {
 public:
  OpusPiece(SpeechEncoder encoder, unsigned channels, std::uint64_t packets)
      : encoder_(std::move(encoder)), channels_(channels), packets_(packets) {}

  expected<void, std::string> prime(std::span<const std::int16_t> frames) override {
    return take(frames, false);
  }
  expected<void, std::string> write(std::span<const std::int16_t> frames) override {
    if (priming_) {
      // A stretch of priming that is not whole frames would shift the piece.
      pending_.clear();
      priming_ = false;
    }
    return take(frames, true);
  }
  expected<void, std::string> finish() override {
    priming_ = false;
    // The last piece runs on past its audio, through the encoder's look-ahead:
    // silence, cut again by the stream's end position.
    while (sizes_.size() < packets_) {
      pending_.resize(std::size_t{kFrame} * channels_, 0);
      if (auto done = encode(pending_.data(), true); !done) return done;
      pending_.clear();
    }
    return {};
  }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<const std::uint32_t> sizes() const { return sizes_; }

 private:
  expected<void, std::string> take(std::span<const std::int16_t> frames, bool keep) {
    priming_ = !keep;
    const std::size_t frame_samples = std::size_t{kFrame} * channels_;
    std::size_t at = 0;
    if (!pending_.empty()) {
      const std::size_t fill = std::min(frame_samples - pending_.size(), frames.size());
      pending_.insert(pending_.end(), frames.begin(), frames.begin() + static_cast<long>(fill));
      at = fill;
      if (pending_.size() < frame_samples) return {};
      if (auto done = encode(pending_.data(), keep); !done) return done;
      pending_.clear();
    }
    for (; at + frame_samples <= frames.size(); at += frame_samples) {
      if (auto done = encode(frames.data() + at, keep); !done) return done;
    }
    pending_.insert(pending_.end(), frames.begin() + static_cast<long>(at), frames.end());
    return {};
  }

  expected<void, std::string> encode(const std::int16_t* frame, bool keep) {
    if (keep && sizes_.size() >= packets_) return {};  // past the stream's end
    unsigned char packet[kMostPacket];
    const int got = encoder_.encode(frame, packet, sizeof packet);
    if (got < 0) return unexpected(opus_text(got));
    if (!keep) return {};
    bytes_.insert(bytes_.end(), packet, packet + got);
    sizes_.push_back(static_cast<std::uint32_t>(got));
    return {};
  }

  SpeechEncoder encoder_;
  unsigned channels_;
  std::uint64_t packets_;  // this piece's share of the stream's packets
  bool priming_ = false;
  std::vector<std::int16_t> pending_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> sizes_;
};

void put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8U));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8U * i)));
}

class OpusEncoding final : public Encoding {
 public:
  OpusEncoding(const EncodingSpec& spec, int lookahead, std::vector<std::uint64_t> starts,
               std::vector<std::unique_ptr<OpusPiece>> pieces)
      : spec_(spec),
        lookahead_(lookahead),
        starts_(std::move(starts)),
        pieces_(std::move(pieces)) {}

  std::size_t pieces() const override { return pieces_.size(); }
  std::uint64_t piece_start(std::size_t k) const override { return starts_[k]; }
  std::uint64_t prime_frames() const override { return kPrimeFrames; }
  EncodingPiece& piece(std::size_t k) override { return *pieces_[k]; }

  expected<void, std::string> complete() override {
    StreamPtr stream(static_cast<ogg_stream_state*>(std::calloc(1, sizeof(ogg_stream_state))));
    if (!stream) return unexpected(write_error_text(ENOMEM));
    std::random_device seed;
    if (ogg_stream_init(stream.get(), static_cast<int>(seed() & 0x7FFFFFFFU)) != 0) {
      return unexpected(write_error_text(ENOMEM));
    }
    const std::int64_t pre_skip = kGranulePerFrame * lookahead_;
    ogg_int64_t packetno = 0;
    const auto put = [&](std::vector<unsigned char>& data, ogg_int64_t granule, bool last,
                         bool flush) -> expected<void, std::string> {
      ogg_packet packet{};
      packet.packet = data.data();
      packet.bytes = static_cast<long>(data.size());
      packet.b_o_s = packetno == 0 ? 1 : 0;
      packet.e_o_s = last ? 1 : 0;
      packet.granulepos = granule;
      packet.packetno = packetno++;
      if (ogg_stream_packetin(stream.get(), &packet) != 0) {
        return unexpected(write_error_text(ENOMEM));
      }
      ogg_page page;
      while (flush ? ogg_stream_flush(stream.get(), &page) != 0
                   : ogg_stream_pageout(stream.get(), &page) != 0) {
        if (std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), spec_.out) !=
                static_cast<std::size_t>(page.header_len) ||
            std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), spec_.out) !=
                static_cast<std::size_t>(page.body_len)) {
          return unexpected(write_error_text(errno));
        }
      }
      return {};
    };

    // The identification header, then the comment header, each on a page
    // of its own (RFC 7845, section 3).
    std::vector<unsigned char> head = {
        'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<unsigned char>(spec_.channels)};
    put16(head, static_cast<unsigned>(pre_skip));
    put32(head, static_cast<std::uint32_t>(kRate));
    put16(head, 0);  // output gain
    if (spec_.channels == 1) {
      head.push_back(0);  // mono: family 0
    } else {
      head.push_back(1);  // family 1, with its table: two streams, none coupled
      head.push_back(static_cast<unsigned char>(spec_.channels));
      head.push_back(0);
      head.insert(head.end(), kMapping, kMapping + spec_.channels);
    }
    if (auto done = put(head, 0, false, true); !done) return done;
    const std::string vendor = opus_get_version_string();
    std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put32(tags, static_cast<std::uint32_t>(vendor.size()));
    tags.insert(tags.end(), vendor.begin(), vendor.end());
    put32(tags, 0);  // no comments
    if (auto done = put(tags, 0, false, true); !done) return done;

    // Packet j ends 20 ms later than packet j - 1; the last one's position
    // also says where the audio ends, which trims the look-ahead's silence.
    std::uint64_t total = 0;
    for (const auto& piece : pieces_) total += piece->sizes().size();
    std::uint64_t j = 0;
    std::vector<unsigned char> data;
    for (const auto& piece : pieces_) {
      std::size_t offset = 0;
      for (const std::uint32_t size : piece->sizes()) {
        data.assign(piece->bytes().begin() + static_cast<long>(offset),
                    piece->bytes().begin() + static_cast<long>(offset + size));
        offset += size;
        ++j;
        const bool last = j == total;
        const ogg_int64_t granule =
            last ? pre_skip + kGranulePerFrame * static_cast<std::int64_t>(spec_.frames)
                 : static_cast<ogg_int64_t>(j) * kFrame * kGranulePerFrame;
        if (auto done = put(data, granule, last, last); !done) return done;
      }
    }
    return {};
  }

 private:
  EncodingSpec spec_;
  int lookahead_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::unique_ptr<OpusPiece>> pieces_;
};

}  // namespace

expected<std::unique_ptr<Encoding>, std::string> OggOpusEncoder::start(
    const EncodingSpec& spec) const {
  if (spec.channels != 1 && spec.channels != 2) return unexpected(opus_text(OPUS_BAD_ARG));
  auto first = SpeechEncoder::make(spec.channels);
  if (!first) return unexpected(std::move(first.error()));
  opus_int32 lookahead = 0;
  if (const int got = first->ctl(OPUS_GET_LOOKAHEAD(&lookahead)); got != OPUS_OK) {
    return unexpected(opus_text(got));
  }
  // Every packet there will be: the audio and the look-ahead behind it.
  const std::uint64_t packets =
      (spec.frames + static_cast<std::uint64_t>(lookahead) + kFrame - 1) / kFrame;
  const std::uint64_t count = std::clamp<std::uint64_t>(spec.frames / kLeastPiece, 1,
                                                        std::max<std::size_t>(spec.threads, 1));
  std::vector<std::uint64_t> starts;
  for (std::uint64_t k = 0; k < count; ++k) {
    starts.push_back(spec.frames * k / count / kFrame * kFrame);
  }
  std::vector<std::unique_ptr<OpusPiece>> pieces;
  for (std::uint64_t k = 0; k < count; ++k) {
    auto encoder = k == 0 ? std::move(first) : SpeechEncoder::make(spec.channels);
    if (!encoder) return unexpected(std::move(encoder.error()));
    const std::uint64_t end_packet = k + 1 < count ? starts[k + 1] / kFrame : packets;
    pieces.push_back(std::make_unique<OpusPiece>(std::move(*encoder), spec.channels,
                                                 end_packet - starts[k] / kFrame));
  }
  return std::make_unique<OpusEncoding>(spec, lookahead, std::move(starts), std::move(pieces));
}

}  // namespace quillmark
