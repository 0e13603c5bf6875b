// Echo removal on the simulated room of the canceller's tests (RT60 0.3 s,
// echo 6 dB under the system audio, flite's speech on both sides): ours
// (speexdsp's adaptive filter inside the aligned canceller) against the two
// libraries on their own, on the same rooms.
//  - speexdsp alone: its filter long enough for the whole 560 ms of delays
//    searched, 16 ms frames, the reference fed as it lies.
//  - WebRTC audio processing (0.3), its AEC with the extended filter and
//    delay-agnostic mode, as it would run in a call; and told the true delay.
// Per room: echo return loss enhancement from 2 s on, the time from which it
// stays at 25 dB, and how much the user's own speech changed. Then the cost:
// seconds of processing per hour of meeting, on one core.
//
//   echo_canceller_bench [--seconds=N] [benchmark flags]
// --seconds: audio per timed run (default 60; 3600 for the hour).
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_dsp/echo_room.hpp"
#include "platform/dsp/speexdsp/speexdsp_echo_canceller.hpp"
#include "ratio_reporter.hpp"

namespace {

using quillmark::testing::RoomScene;
using quillmark::testing::RoomSpec;

double g_seconds = 60.0;

// One way of cleaning a microphone track: both tracks whole in, the cleaned
// track (on the microphone's time base) out.
using Canceller = std::function<std::vector<float>(const RoomScene&)>;

std::vector<float> ours(const RoomScene& scene) {
  auto canceller = quillmark::make_speexdsp_echo_canceller_factory()->make();
  std::vector<float> cleaned;
  constexpr std::size_t kStretch = 65536;  // the mixdown's chunk
  for (std::size_t at = 0; at < scene.mic.size(); at += kStretch) {
    const std::size_t n = std::min(kStretch, scene.mic.size() - at);
    (*canceller)->process({scene.mic.data() + at, n}, {scene.reference.data() + at, n}, cleaned);
  }
  (*canceller)->finish(cleaned);
  return cleaned;
}

std::int16_t to_pcm(float v) {
  return static_cast<std::int16_t>(std::lrint(std::clamp(v * 32768.0F, -32768.0F, 32767.0F)));
}

std::vector<float> speex_alone(const RoomScene& scene) {
  constexpr int kFrame = 256;
  constexpr int kLength = 8960;
  SpeexEchoState* state = speex_echo_state_init(kFrame, kLength);
  int rate = 16000;
  speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  std::vector<float> cleaned(scene.mic.size(), 0.0F);
  std::vector<std::int16_t> mic(kFrame);
  std::vector<std::int16_t> ref(kFrame);
  std::vector<std::int16_t> out(kFrame);
  for (std::size_t at = 0; at + kFrame <= scene.mic.size(); at += kFrame) {
    for (int i = 0; i < kFrame; ++i) {
      mic[static_cast<std::size_t>(i)] = to_pcm(scene.mic[at + static_cast<std::size_t>(i)]);
      ref[static_cast<std::size_t>(i)] = to_pcm(scene.reference[at + static_cast<std::size_t>(i)]);
    }
    speex_echo_cancellation(state, mic.data(), ref.data(), out.data());
    for (int i = 0; i < kFrame; ++i) {
      cleaned[at + static_cast<std::size_t>(i)] =
          static_cast<float>(out[static_cast<std::size_t>(i)]) / 32768.0F;
    }
  }
  speex_echo_state_destroy(state);
  return cleaned;
}

// The AEC's output lags its input by this many samples at 16 kHz (measured:
// the user's speech alone through it), taken off so the scores compare like
// with like.
constexpr std::size_t kWebRtcLatency = 112;

std::vector<float> webrtc(const RoomScene& scene, int reported_delay_ms, bool agnostic) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(agnostic));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->high_pass_filter()->Enable(false);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
  apm->echo_cancellation()->Enable(true);
  const webrtc::StreamConfig stream(16000, 1);
  std::vector<float> cleaned(scene.mic.size(), 0.0F);
  std::vector<float> mic(160);
  std::vector<float> ref(160);
  std::vector<float> out(160);
  for (std::size_t at = 0; at + 160 <= scene.mic.size(); at += 160) {
    std::copy_n(scene.mic.begin() + static_cast<std::ptrdiff_t>(at), 160, mic.begin());
    std::copy_n(scene.reference.begin() + static_cast<std::ptrdiff_t>(at), 160, ref.begin());
    const float* ref_in = ref.data();
    float* ref_out = ref.data();
    apm->ProcessReverseStream(&ref_in, stream, stream, &ref_out);
    apm->set_stream_delay_ms(reported_delay_ms);
    const float* mic_in = mic.data();
    float* mic_out = out.data();
    apm->ProcessStream(&mic_in, stream, stream, &mic_out);
    for (std::size_t i = 0; i < 160; ++i) {
      if (at + i >= kWebRtcLatency) cleaned[at + i - kWebRtcLatency] = out[i];
    }
  }
  return cleaned;
}

struct Variant {
  std::string name;
  std::function<Canceller(double delay)> make;
};

const std::vector<Variant>& variants() {
  static const std::vector<Variant> all = {
      {"ours", [](double) -> Canceller { return ours; }},
      {"speexdsp_560ms", [](double) -> Canceller { return speex_alone; }},
      {"webrtc_agnostic",
       [](double) -> Canceller { return [](const RoomScene& s) { return webrtc(s, 0, true); }; }},
      {"webrtc_told_delay",
       [](double delay) -> Canceller {
         const int ms = static_cast<int>(std::lround(delay * 1000.0));
         return [ms](const RoomScene& s) { return webrtc(s, ms, false); };
       }},
  };
  return all;
}

// The earliest half-second from which the echo stays down 25 dB overall.
double converged_by(const RoomScene& scene, const std::vector<float>& cleaned) {
  for (double t = 0.0; t < 10.0; t += 0.5) {
    if (quillmark::testing::score(scene, cleaned, t).erle >= 25.0) return t;
  }
  return HUGE_VAL;
}

void quality_table() {
  struct Room {
    double delay;
    bool user_speaks;
  };
  const Room rooms[] = {{0.03, false}, {0.03, true}, {0.12, true}, {0.3, true}, {0.5, true}};
  std::printf("\n%-18s %-16s %10s %12s %10s %12s\n", "canceller", "room", "ERLE dB", "converged s",
              "worst dB", "user dB");
  for (const Variant& v : variants()) {
    for (const Room& r : rooms) {
      RoomSpec spec;
      spec.delay = r.delay;
      spec.user_speaks = r.user_speaks;
      const RoomScene scene = quillmark::testing::make_room(spec);
      const std::vector<float> cleaned = v.make(r.delay)(scene);
      const auto s = quillmark::testing::score(scene, cleaned, 2.0);
      const std::string room = std::to_string(static_cast<int>(std::lround(r.delay * 1000))) +
                               " ms" + (r.user_speaks ? " + user" : "");
      std::printf("%-18s %-16s %10.1f %12.1f %10.1f %+12.2f\n", v.name.c_str(), room.c_str(),
                  s.erle, converged_by(scene, cleaned), s.worst_stretch, s.user_change);
    }
  }
  std::printf("\n");
}

// A minute of the room with the user talking, cycled to the length timed.
const RoomScene& timed_scene() {
  static const RoomScene scene = [] {
    RoomSpec spec;
    spec.seconds = 60.0;
    spec.delay = 0.12;
    spec.drift_ppm = 30.0;
    spec.user_speaks = true;
    const RoomScene minute = quillmark::testing::make_room(spec);
    RoomScene s;
    const auto n = static_cast<std::size_t>(g_seconds * 16000.0);
    s.mic.resize(n);
    s.reference.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      s.mic[i] = minute.mic[i % minute.mic.size()];
      s.reference[i] = minute.reference[i % minute.reference.size()];
    }
    return s;
  }();
  return scene;
}

void BM_Cancel(benchmark::State& state, const Variant* variant) {
  const RoomScene& scene = timed_scene();
  const Canceller cancel = variant->make(0.12);
  for (auto _ : state) {
    std::vector<float> cleaned = cancel(scene);
    benchmark::DoNotOptimize(cleaned.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(
      g_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::atof(argv[i] + 10);
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  quality_table();
  for (const Variant& v : variants()) {
    benchmark::RegisterBenchmark(v.name.c_str(), BM_Cancel, &v)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  quillmark::bench::RatioReporter reporter("audio_s_per_s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("%.0f s of audio per run, one core: processing per hour of meeting\n", g_seconds);
  for (const Variant& v : variants()) {
    const double rate = reporter.rate(v.name + "/real_time");
    std::printf("  %-18s %8.1f s\n", v.name.c_str(), rate > 0.0 ? 3600.0 / rate : HUGE_VAL);
  }
  // The goal: under 2 % of the meeting's length.
  const double ours_rate = reporter.rate("ours/real_time");
  std::printf("ratio %-48s %8.4f\n", "ours: processing / meeting length (goal < 0.02)",
              ours_rate > 0.0 ? 1.0 / ours_rate : HUGE_VAL);
  reporter.print_ratio("speexdsp alone / ours, time", "ours/real_time", "speexdsp_560ms/real_time");
  reporter.print_ratio("WebRTC AEC / ours, time", "ours/real_time", "webrtc_agnostic/real_time");
  benchmark::Shutdown();
  return 0;
}
