#include "platform/dsp/speexdsp/speexdsp_echo_filter.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace quillmark {
namespace {

// speexdsp places its DC notch by the rate it is told: at 16 kHz the notch
// reaches past 60 Hz and takes up to 1.7 dB off a low voice. The tracks carry
// no DC already (the spool writer removes it), so it is told 24 kHz, which
// moves the notch under 25 Hz; its adaptation, measured on the same rooms,
// converges no slower.
constexpr spx_int32_t kToldRate = 24000;

constexpr float kScale = 32768.0F;

spx_int16_t to_pcm(float v) {
  return static_cast<spx_int16_t>(std::lrint(std::clamp(v * kScale, -32768.0F, 32767.0F)));
}

}  // namespace

SpeexEchoFilter::SpeexEchoFilter()
    : state_(speex_echo_state_init(static_cast<int>(kFrame), static_cast<int>(kLength))),
      mic_(kFrame),
      reference_(kFrame),
      out_(kFrame) {
  if (!state_) throw std::bad_alloc();
  spx_int32_t rate = kToldRate;
  speex_echo_ctl(state_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

void SpeexEchoFilter::process(std::span<const float> mic, std::span<const float> reference,
                              std::span<float> cleaned) {
  for (std::size_t i = 0; i < kFrame; ++i) {
    mic_[i] = i < mic.size() ? to_pcm(mic[i]) : 0;
    reference_[i] = i < reference.size() ? to_pcm(reference[i]) : 0;
  }
  speex_echo_cancellation(state_.get(), mic_.data(), reference_.data(), out_.data());
  const std::size_t n = std::min(cleaned.size(), kFrame);
  for (std::size_t i = 0; i < n; ++i) cleaned[i] = static_cast<float>(out_[i]) / kScale;
}

}  // namespace quillmark
