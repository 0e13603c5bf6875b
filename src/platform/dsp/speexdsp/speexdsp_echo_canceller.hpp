#pragma once

// The echo canceller of the Linux builds: speexdsp's adaptive filter inside
// the core's AlignedEchoCanceller. The composition roots hand this factory to
// the mixdown.

#include <memory>

#include "audio_dsp/echo_canceller.hpp"

namespace quillmark {

std::unique_ptr<EchoCancellerFactory> make_speexdsp_echo_canceller_factory();

}  // namespace quillmark
