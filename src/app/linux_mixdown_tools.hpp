#pragma once

// What the Linux executables give the mixdown: Opus, FLAC and echo removal.
// Every executable that mixes (the window, the headless host, quillmark-dsp)
// takes them from here.

#include <memory>

#include "audio_dsp/echo_canceller.hpp"
#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "platform/dsp/speexdsp/speexdsp_echo_canceller.hpp"
#include "recordings/mixdown_tools.hpp"

namespace quillmark {

struct LinuxMixdownTools {
  OggOpusEncoder opus;
  FlacEncoder flac;
  std::unique_ptr<EchoCancellerFactory> echo_cancellers = make_speexdsp_echo_canceller_factory();

  MixdownTools tools() const { return {&opus, &flac, echo_cancellers.get()}; }
};

}  // namespace quillmark
