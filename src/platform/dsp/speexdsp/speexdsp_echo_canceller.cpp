/*
 * Hands out cancellers that each own a newly built speexdsp filter, so no two share adaptive
 * state.
 */
#include "platform/dsp/speexdsp/speexdsp_echo_canceller.hpp"

#include "audio_dsp/echo_aligned_canceller.hpp"
#include "platform/dsp/speexdsp/speexdsp_echo_filter.hpp"

namespace quillmark {
namespace {

class SpeexEchoCancellerFactory final : public EchoCancellerFactory {
 public:
  expected<std::unique_ptr<EchoCanceller>, std::string> make() const override {
    // A failed speexdsp allocation leaves here as std::bad_alloc, not as the expected's error
    // string.
    return std::make_unique<AlignedEchoCanceller>(std::make_unique<SpeexEchoFilter>());
  }
};

}  // namespace

std::unique_ptr<EchoCancellerFactory> make_speexdsp_echo_canceller_factory() {
  return std::make_unique<SpeexEchoCancellerFactory>();
}

}  // namespace quillmark
