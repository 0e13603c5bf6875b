// The AudioDeviceLayer suite against WASAPI, cross-built and run under Wine
// by wasapi_contract_wine_test.py against the private test audio server
// (scripts/lib/audio_server.sh), which it plays tones into all along: a
// 1 kHz half-scale sine into the microphone's feed and one into the
// speakers.
//
// Where Wine 8 falls short of Windows, the rig says so rather than the
// suite losing the case: it cannot capture a render endpoint in loopback,
// so the speakers' monitor (a capture endpoint) stands in for the default
// render endpoint, as in the Wine test host; and it reports neither device
// loss nor a new default, so those cases skip with the reason.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/audio_device_layer_contract.hpp"
#include "platform/audio/wasapi/wasapi_device_layer.hpp"

namespace quillmark::testing {
namespace {

// The private server's devices: the default source "mic" (mono) and the
// default sink "speakers" (stereo), both 48 kHz.
class WasapiUnderWineRig final : public AudioLayerRig {
 public:
  AudioDeviceLayer& layer() override { return layer_; }
  StreamConfig device_format(DataFlow flow) const override {
    return flow == DataFlow::Capture ? StreamConfig{48000, 1} : StreamConfig{48000, 2};
  }
  void before_stream(DataFlow /*flow*/, DeviceEvent /*event*/) override {}
  void after_start(DataFlow /*flow*/, DeviceEvent /*event*/,
                   const std::function<bool()>& /*delivered*/) override {}
  std::string cannot(DataFlow /*flow*/, DeviceEvent event) const override {
    switch (event) {
      case DeviceEvent::Loss:
        return "Wine 8 reports no device loss: its WASAPI streams go on when the audio "
               "server's device goes away (a Windows machine runs this case)";
      case DeviceEvent::NewDefault:
        return "Wine 8 neither changes a process's default endpoints nor notifies it when the "
               "audio server's default changes (a Windows machine runs this case)";
      case DeviceEvent::Tone:
        break;
    }
    return "";
  }

 private:
  WasapiDeviceLayer layer_{WasapiOptions{L"Monitor of Speakers", 0}};
};

INSTANTIATE_TEST_SUITE_P(Wasapi, AudioDeviceLayerContract,
                         ::testing::Values(AudioLayerBackend{
                             "WasapiUnderWine",
                             [] { return std::make_unique<WasapiUnderWineRig>(); }}),
                         BackendName());

}  // namespace
}  // namespace quillmark::testing
