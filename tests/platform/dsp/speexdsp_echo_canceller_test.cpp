// The echo canceller suite against the Linux builds' canceller: speexdsp's
// adaptive filter inside the core's aligned canceller.

#include "platform/dsp/speexdsp/speexdsp_echo_canceller.hpp"
#include "audio_dsp/echo_canceller_contract.hpp"

namespace quillmark::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(SpeexDsp, EchoCancellerContract,
                         ::testing::Values(EchoCancellerBackend{
                             "speexdsp", [] { return make_speexdsp_echo_canceller_factory(); }}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace quillmark::testing
