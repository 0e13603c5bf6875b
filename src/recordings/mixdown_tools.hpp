#pragma once

// What a build gives the mixdown beyond its own WAV files: an encoder for
// each compressed format it has, and the echo canceller. Each is absent in a
// build without its library (the Windows build has no codec library), and a
// choice that needs one then gets its own sentence before anything is done.

#include <string>

#include "audio_dsp/echo_canceller.hpp"
#include "common/expected.hpp"
#include "recordings/audio_encoder.hpp"
#include "recordings/output_choice.hpp"

namespace quillmark {

struct MixdownTools {
  const AudioEncoder* opus = nullptr;
  const AudioEncoder* flac = nullptr;
  const EchoCancellerFactory* echo_cancellers = nullptr;

  // The encoder of `format`; nullptr for WAV, which needs none, and for a
  // format this build cannot write.
  const AudioEncoder* encoder(OutputFormat format) const {
    switch (format) {
      case OutputFormat::Opus:
        return opus;
      case OutputFormat::Flac:
        return flac;
      case OutputFormat::Wav:
        break;
    }
    return nullptr;
  }
};

// Whether this build can make the file `choice` names at all:
// kEchoRemovalUnavailable or kFormatUnavailable when it cannot. Asked before
// a stop or finish touches anything.
expected<void, std::string> check_output_choice(const MixdownTools& tools, OutputChoice choice);

}  // namespace quillmark
