// The echo canceller suite against the Linux builds' canceller: speexdsp's
// adaptive filter inside the core's aligned canceller.

#include "platform/dsp/speexdsp/speexdsp_echo_canceller.hpp"
#include "audio_dsp/echo_canceller_contract.hpp"

namespace quillmark::testing {
namespace {

const EchoCancellerBackend kSpeexDsp{"speexdsp",
                                     [] { return make_speexdsp_echo_canceller_factory(); }};

#if QUILLMARK_ECHO_ROOM
INSTANTIATE_TEST_SUITE_P(SpeexDsp, EchoCancellerRoom, ::testing::Values(kSpeexDsp),
                         [](const auto& param_info) { return param_info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EchoCancellerContract);
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EchoCancellerRoom);
INSTANTIATE_TEST_SUITE_P(SpeexDsp, EchoCancellerContract, ::testing::Values(kSpeexDsp),
                         [](const auto& param_info) { return param_info.param.name; });
#endif

}  // namespace
}  // namespace quillmark::testing
