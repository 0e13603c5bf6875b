#pragma once

// speexdsp's echo canceller (its multidelay block frequency-domain adaptive
// filter) as the core's EchoFilter: 32 ms frames, a 256 ms echo path. Only its
// linear filter: speexdsp's residual echo suppressor takes about half a
// decibel off the user's own voice whenever both sides speak.

#include <memory>
#include <vector>

#include <speex/speex_echo.h>

#include "audio_dsp/echo_filter.hpp"

namespace quillmark {

class SpeexEchoFilter final : public EchoFilter {
 public:
  static constexpr std::size_t kFrame = 512;
  static constexpr std::size_t kLength = 4096;

  // Throws std::bad_alloc when speexdsp cannot allocate its state.
  SpeexEchoFilter();

  std::size_t frame_size() const override { return kFrame; }
  std::size_t length() const override { return kLength; }
  void process(std::span<const float> mic, std::span<const float> reference,
               std::span<float> cleaned) override;

 private:
  struct Destroy {
    void operator()(SpeexEchoState* state) const { speex_echo_state_destroy(state); }
  };
  std::unique_ptr<SpeexEchoState, Destroy> state_;
  std::vector<spx_int16_t> mic_;
  std::vector<spx_int16_t> reference_;
  std::vector<spx_int16_t> out_;
};

}  // namespace quillmark
