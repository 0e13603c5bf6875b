#pragma once

// What the Linux executables give the mixdown: Opus and FLAC. Every
// executable that mixes (the window, the headless host, quillmark-dsp) takes
// them from here.

#include "platform/codec/flac/flac_encoder.hpp"
#include "platform/codec/opus/ogg_opus_encoder.hpp"
#include "recordings/mixdown_tools.hpp"

namespace quillmark {

struct LinuxMixdownTools {
  OggOpusEncoder opus;
  FlacEncoder flac;

  // No echo canceller yet: a choice of echo removal answers that this build
  // has none.
  MixdownTools tools() const { return {&opus, &flac, nullptr}; }
};

}  // namespace quillmark
