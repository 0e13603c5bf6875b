#pragma once

#include "recordings/audio_encoder.hpp"

namespace quillmark {

// FLAC through libFLAC: lossless, 16-bit at 16 kHz, compression level 5 (the
// reference encoder's default), with a seek point every ten seconds, the
// total length and the MD5 of the audio in its STREAMINFO. One piece: a
// FLAC stream's frame numbers and checksum run through the whole file, and
// an hour encodes in about a second anyway.
class FlacEncoder final : public AudioEncoder {
 public:
  expected<std::unique_ptr<Encoding>, std::string> start(const EncodingSpec& spec) const override;
};

}  // namespace quillmark
