/*
 * Feeds interleaved 16-bit PCM through libFLAC into the caller's open file. One heap object is
 * both the encoding and its single piece: `start` builds it and runs `begin`, then each `write`
 * hands samples to the encoder, and `complete` ends the stream. libFLAC reaches the file through
 * three callbacks that share a `Sink`, where they leave the system error for `failure` to report.
 */
#include "platform/codec/flac/flac_encoder.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace quillmark {
namespace {

constexpr unsigned kRate = 16000;
constexpr unsigned kBits = 16;
constexpr unsigned kLevel = 5;
// Counted in frames, not seconds: 160000. A 25 s recording of 400000 frames gets points at 0,
// 160000 and 320000.
constexpr unsigned kSeekPointSpacing = 10 * kRate;

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
struct MetadataDeleter {
  void operator()(FLAC__StreamMetadata* block) const { FLAC__metadata_object_delete(block); }
};

// Zero becomes EIO, so a failure without an error code never reads as success.
std::string write_error_text(int error) {
  return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

// What the encoder's callbacks write to, and the first failure they met.
struct Sink {
  // Borrowed: nothing here closes it. It must be seekable and stay open while the encoder can
  // still call back.
  std::FILE* out;
  int error = 0;
};

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                           size_t bytes, uint32_t, uint32_t, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  // A short write need not set errno, so a stale value from an earlier call must not be taken for
  // its cause.
  errno = 0;
  if (std::fwrite(buffer, 1, bytes, sink.out) != bytes) {
    sink.error = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Used at the end of the stream, when libFLAC goes back to rewrite its metadata. The offsets are
// absolute in the file, based on what `tell_where` returned.
FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  if (std::fseek(sink.out, static_cast<long>(offset), SEEK_SET) != 0) {
    sink.error = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  }
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_where(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                         void* data) {
  auto& sink = *static_cast<Sink*>(data);
  const long at = std::ftell(sink.out);
  if (at < 0) {
    sink.error = errno != 0 ? errno : EIO;
    return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  }
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

class FlacEncoding final : public Encoding, public EncodingPiece {
 public:
  FlacEncoding(std::FILE* out, unsigned channels) : sink_{out}, channels_(channels) {}

  // Must succeed before any `write`, and runs once: libFLAC accepts these settings only before the
  // stream is initialised. The seek points are laid out from `frames` as templates, which the
  // encoder fills in as it passes them, so the count has to be known up front.
  expected<void, std::string> begin(std::uint64_t frames) {
    // Both come from member initialisers that cannot report failure, so a null from either is
    // caught here.
    if (!encoder_ || !seek_table_) return unexpected(write_error_text(ENOMEM));
    FLAC__StreamEncoder* e = encoder_.get();
    FLAC__StreamMetadata* blocks[] = {seek_table_.get()};
    if (!FLAC__stream_encoder_set_channels(e, channels_) ||
        !FLAC__stream_encoder_set_bits_per_sample(e, kBits) ||
        !FLAC__stream_encoder_set_sample_rate(e, kRate) ||
        !FLAC__stream_encoder_set_compression_level(e, kLevel) ||
        !FLAC__stream_encoder_set_total_samples_estimate(e, frames) ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            seek_table_.get(), kSeekPointSpacing, frames) ||
        !FLAC__metadata_object_seektable_template_sort(seek_table_.get(), true) ||
        !FLAC__stream_encoder_set_metadata(e, blocks, 1)) {
      return unexpected(failure());
    }
    const FLAC__StreamEncoderInitStatus status =
        FLAC__stream_encoder_init_stream(e, write_bytes, seek_to, tell_where, nullptr, &sink_);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      return unexpected(std::string("FLAC: ") + FLAC__StreamEncoderInitStatusString[status] + ".");
    }
    return {};
  }

  std::size_t pieces() const override { return 1; }
  std::uint64_t piece_start(std::size_t) const override { return 0; }
  std::uint64_t prime_frames() const override { return 0; }
  EncodingPiece& piece(std::size_t) override { return *this; }

  expected<void, std::string> prime(std::span<const std::int16_t>) override { return {}; }

  expected<void, std::string> write(std::span<const std::int16_t> frames) override {
    wide_.assign(frames.begin(), frames.end());
    // libFLAC wants 32-bit samples and a count per channel: 640 stereo samples are 320. `frames`
    // must hold whole frames, since the division drops a remainder.
    if (!FLAC__stream_encoder_process_interleaved(
            encoder_.get(), wide_.data(), static_cast<uint32_t>(frames.size() / channels_))) {
      return unexpected(failure());
    }
    return {};
  }

  // Samples may still wait in libFLAC for a full block; `complete` flushes them.
  expected<void, std::string> finish() override { return {}; }

  // The last frame, then the STREAMINFO and seek table rewritten in place.
  expected<void, std::string> complete() override {
    if (!FLAC__stream_encoder_finish(encoder_.get())) return unexpected(failure());
    return {};
  }

 private:
  // The sink's error goes first because it names the cause, such as a full disk, where libFLAC's
  // state only says that a callback failed.
  std::string failure() const {
    if (sink_.error != 0) return write_error_text(sink_.error);
    return std::string("FLAC: ") + FLAC__stream_encoder_get_resolved_state_string(encoder_.get()) +
           ".";
  }

  // libFLAC keeps this member's address from `begin` on, so the object must not move afterwards.
  Sink sink_;
  unsigned channels_;
  // Before the encoder: an encoder deleted unfinished finishes first, and
  // still writes the table then.
  std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter> seek_table_{
      FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE)};
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder_{FLAC__stream_encoder_new()};
  std::vector<FLAC__int32> wide_;
};

}  // namespace

expected<std::unique_ptr<Encoding>, std::string> FlacEncoder::start(
    const EncodingSpec& spec) const {
  auto encoding = std::make_unique<FlacEncoding>(spec.out, spec.channels);
  // Initialising already writes the stream's header, so a failed start can leave bytes in the
  // file.
  if (auto begun = encoding->begin(spec.frames); !begun)
    return unexpected(std::move(begun.error()));
  return encoding;
}

}  // namespace quillmark
