#pragma once

// What every echo canceller must do, as two suites each backend's tests
// instantiate with its factory (INSTANTIATE_TEST_SUITE_P(Name,
// EchoCancellerContract, ::testing::Values(backend)), likewise
// EchoCancellerRoom), on the simulated room of echo_room.hpp (RT60 0.3 s, a
// direct path 13 dB under the reverberation, echo 6 dB under the system
// audio, -70 dBFS of hiss at the microphone). The room's suite is minutes of
// audio: fast with optimisation, too slow for the sanitizer trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio_dsp/echo_canceller.hpp"
#include "audio_dsp/echo_room.hpp"

namespace quillmark::testing {

struct EchoCancellerBackend {
  std::string name;
  std::function<std::unique_ptr<EchoCancellerFactory>()> make;
};

inline std::string PrintToString(const EchoCancellerBackend& backend) {
  return backend.name;
}

class EchoCancellerSuite : public ::testing::TestWithParam<EchoCancellerBackend> {
 protected:
  std::unique_ptr<EchoCanceller> make() const {
    const auto factory = GetParam().make();
    auto canceller = factory->make();
    EXPECT_TRUE(canceller.has_value());
    return canceller ? std::move(*canceller) : nullptr;
  }

  // Both tracks through a new canceller in stretches of `stretch` samples.
  std::vector<float> cancel(const RoomScene& scene, std::size_t stretch) const {
    const auto canceller = make();
    std::vector<float> cleaned;
    if (!canceller) return cleaned;
    for (std::size_t at = 0; at < scene.mic.size(); at += stretch) {
      const std::size_t n = std::min(stretch, scene.mic.size() - at);
      canceller->process({scene.mic.data() + at, n}, {scene.reference.data() + at, n}, cleaned);
    }
    canceller->finish(cleaned);
    return cleaned;
  }
};

// The canceller's promises: the time base, any stretches, any input.
class EchoCancellerContract : public EchoCancellerSuite {};
// How well it cancels.
class EchoCancellerRoom : public EchoCancellerSuite {};

// Converged within 2 s: from there on the echo is down 25 dB and no
// half-second of it stays above -`worst` dB; the user's speech keeps its
// level within 1 dB, utterance by utterance, through the other side's talk.
inline void expect_cancelled(const RoomScene& scene, const std::vector<float>& cleaned,
                             const std::string& what, double worst = 15.0) {
  ASSERT_EQ(cleaned.size(), scene.mic.size()) << what;
  const EchoScore s = score(scene, cleaned, 2.0);
  EXPECT_GE(s.erle, 25.0) << what;
  EXPECT_GE(s.worst_stretch, worst) << what;
  EXPECT_LT(std::fabs(s.user_change), 1.0) << what;
  std::printf("%-40s ERLE %5.1f dB, worst half second %5.1f dB, user %+5.2f dB\n", what.c_str(),
              s.erle, s.worst_stretch, s.user_change);
}

TEST_P(EchoCancellerRoom, RemovesARoomsEchoWithAndWithoutTheUserTalkingOverIt) {
  struct Case {
    double delay;
    bool user_speaks;
  };
  for (const Case c : {Case{0.03, false}, Case{0.03, true}, Case{0.12, true}, Case{0.3, false},
                       Case{0.3, true}, Case{0.5, true}, Case{-0.01, true}}) {
    RoomSpec spec;
    spec.delay = c.delay;
    spec.user_speaks = c.user_speaks;
    const RoomScene scene = make_room(spec);
    expect_cancelled(scene, cancel(scene, 16000),
                     std::to_string(static_cast<int>(std::lround(c.delay * 1000))) + " ms" +
                         (c.user_speaks ? ", user talking" : ""));
  }
}

TEST_P(EchoCancellerRoom, FollowsADriftingDelayAndAJump) {
  // Two device clocks 60 ppm apart (1 ms of drift in 16 s), and the capture
  // putting a tenth of a second of silence into the system audio track. The
  // half second a jump falls in keeps some echo.
  RoomSpec drifting;
  drifting.seconds = 40.0;
  drifting.delay = 0.08;
  drifting.drift_ppm = 60.0;
  drifting.user_speaks = true;
  const RoomScene a = make_room(drifting);
  expect_cancelled(a, cancel(a, 16000), "60 ppm of drift", 12.0);

  RoomSpec jumping;
  jumping.seconds = 40.0;
  jumping.delay = 0.12;
  jumping.jump_at = 19.3;
  jumping.jump_by = 0.1;
  jumping.user_speaks = true;
  const RoomScene b = make_room(jumping);
  expect_cancelled(b, cancel(b, 16000), "a 100 ms jump", 12.0);
}

TEST_P(EchoCancellerContract, GivesEachMicrophoneSampleOnceWhateverTheStretchesFedIn) {
  // The mixdown may run a canceller twice over the same tracks, in whatever
  // stretches it reads: the output must not change by a bit.
  RoomSpec spec;
  spec.user_speaks = true;
  const RoomScene scene = make_room(spec);
  const std::vector<float> whole = cancel(scene, scene.mic.size());
  ASSERT_EQ(whole.size(), scene.mic.size());
  for (const std::size_t stretch : {std::size_t{1000}, std::size_t{65536}}) {
    const std::vector<float> other = cancel(scene, stretch);
    ASSERT_EQ(other.size(), whole.size()) << stretch;
    EXPECT_EQ(0, std::memcmp(other.data(), whole.data(), whole.size() * sizeof(float))) << stretch;
  }
  // Tracks shorter than anything it looks at are still given back whole.
  for (const std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{20000}}) {
    RoomScene part = scene;
    part.mic.resize(n);
    part.reference.resize(n);
    EXPECT_EQ(cancel(part, 512).size(), n) << n;
  }
}

TEST_P(EchoCancellerRoom, LeavesTheUserAloneWhenTheOtherSideIsSilent) {
  RoomSpec spec;
  spec.user_speaks = true;
  spec.other_side_speaks = false;
  const RoomScene scene = make_room(spec);
  const std::vector<float> cleaned = cancel(scene, 16000);
  ASSERT_EQ(cleaned.size(), scene.mic.size());
  EXPECT_LT(std::fabs(score(scene, cleaned, 0.0).user_change), 0.5);
}

TEST_P(EchoCancellerContract, TakesSamplesThatAreNotNumbersAsSilence) {
  RoomSpec spec;
  spec.seconds = 6.0;
  RoomScene scene = make_room(spec);
  for (std::size_t i = 16000; i < 16100; ++i) {
    scene.mic[i] = std::nanf("");
    scene.reference[i + 8000] = std::numeric_limits<float>::infinity();
  }
  const std::vector<float> cleaned = cancel(scene, 4096);
  ASSERT_EQ(cleaned.size(), scene.mic.size());
  EXPECT_TRUE(
      std::all_of(cleaned.begin(), cleaned.end(), [](float v) { return std::isfinite(v); }));
}

}  // namespace quillmark::testing
