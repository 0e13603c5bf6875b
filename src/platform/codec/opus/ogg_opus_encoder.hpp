#pragma once

#include "recordings/audio_encoder.hpp"

namespace quillmark {

// Ogg Opus (RFC 7845) through libopus and libogg, tuned for speech: the
// VOIP application with the voice signal hint, 24 kbit/s of variable rate for
// each channel, 20 ms frames, encoded at the recording's own 16 kHz (no
// resampling). Two channels are two independent mono streams (mapping
// family 1, nothing coupled), so that neither track borrows from the other.
//
// The file is encoded in pieces of at least half a minute, one a thread,
// each primed with the second before it; their packets are joined into one
// logical stream, so a decoder runs through the joins as through any packet.
class OggOpusEncoder final : public AudioEncoder {
 public:
  expected<std::unique_ptr<Encoding>, std::string> start(const EncodingSpec& spec) const override;
};

}  // namespace quillmark
