#pragma once

// A simulated room for echo cancellers: what the other side of a meeting
// says (flite's speech, rendered at build time) is played by the speakers,
// shaped by the room and heard by the microphone a delay later, beside the
// user's own speech and a little noise. The tracks are DC-blocked as the
// spool writer does it, so the canceller sees what a recording holds.
//
// The room: a direct path, then an exponentially decaying diffuse tail
// (Gaussian noise) down 60 dB after RT60; the echo is 6 dB below the system
// audio track. The delay, fractional, may drift (two device clocks) and jump
// (the capture put silence into a track that fell behind).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_dsp/dc_blocker.hpp"

namespace quillmark::testing {

inline constexpr double kRoomRate = 16000.0;

// One rendered sentence: "far0".."far4" (the other side), "near0".."near2"
// (the user).
inline std::vector<float> test_speech(const std::string& name) {
  const std::string path = std::string(QUILLMARK_TEST_SPEECH_DIR) + "/" + name + ".wav";
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // RIFF chunks after the 12-byte header: 16-bit mono PCM in "data".
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<float> samples(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(v) / 32768.0F;
      }
      return samples;
    }
    at += 8 + size + (size & 1U);
  }
  throw std::runtime_error("no speech in " + path);
}

// In-place radix-2 FFT (size a power of two); inverse without the 1/n.
inline void fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1U;
    for (; (j & bit) != 0; bit >>= 1U) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1U) {
    const double angle = 2.0 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// x convolved with h, as long as x.
inline std::vector<double> convolve(const std::vector<float>& x, const std::vector<double>& h) {
  std::size_t n = 1;
  while (n < x.size() + h.size()) n <<= 1U;
  std::vector<std::complex<double>> a(n);
  std::vector<std::complex<double>> b(n);
  for (std::size_t i = 0; i < x.size(); ++i) a[i] = static_cast<double>(x[i]);
  for (std::size_t i = 0; i < h.size(); ++i) b[i] = static_cast<double>(h[i]);
  fft(a, false);
  fft(b, false);
  for (std::size_t i = 0; i < n; ++i) a[i] *= b[i];
  fft(a, true);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = a[i].real() / static_cast<double>(n);
  return y;
}

// y at a fractional position: a sinc over 64 samples under a polynomial
// window (a different kernel from the canceller's own, on purpose).
inline double read_between(const std::vector<double>& y, double position) {
  constexpr int kHalf = 32;
  const auto whole = static_cast<std::int64_t>(std::floor(position));
  const double fraction = position - static_cast<double>(whole);
  if (fraction == 0.0) {
    return whole >= 0 && whole < static_cast<std::int64_t>(y.size())
               ? y[static_cast<std::size_t>(whole)]
               : 0.0;
  }
  const double s = std::sin(std::numbers::pi * fraction);
  double sum = 0.0;
  for (int t = -kHalf + 1; t <= kHalf; ++t) {
    const std::int64_t i = whole + t;
    if (i < 0 || i >= static_cast<std::int64_t>(y.size())) continue;
    const double d = static_cast<double>(t) - fraction;
    // sin(pi (t - f)) = -(-1)^t sin(pi f)
    const double sinc = ((t & 1) != 0 ? s : -s) / (std::numbers::pi * d);
    const double u = d / (kHalf + 1.0);
    const double window = (1.0 - u * u) * (1.0 - u * u) * (1.0 - u * u);
    sum += y[static_cast<std::size_t>(i)] * sinc * window;
  }
  return sum;
}

struct RoomSpec {
  double seconds = 14.0;
  double delay = 0.12;  // seconds from the system track to the microphone at the start
  double drift_ppm = 0.0;
  double jump_at = -1.0;  // seconds; none when negative
  double jump_by = 0.0;   // seconds added to the delay from jump_at on
  double rt60 = 0.3;
  bool user_speaks = false;  // the user talks over the other side
  bool other_side_speaks = true;
  unsigned seed = 1;
};

struct RoomScene {
  std::vector<float> mic;        // what the microphone track holds
  std::vector<float> reference;  // what the system audio track holds
  std::vector<float> echo;       // the echo alone, as it lies in the microphone track
  std::vector<float> user;       // the user's speech alone, likewise
  // The user's utterances, [start, end) in samples.
  std::vector<std::pair<std::size_t, std::size_t>> utterances;
};

// The user starts 3 s in and speaks one sentence in three seconds of four.
inline RoomScene make_room(const RoomSpec& spec) {
  const auto n = static_cast<std::size_t>(spec.seconds * kRoomRate);
  RoomScene scene;
  std::vector<float> far(n, 0.0F);
  if (spec.other_side_speaks) {
    std::size_t at = 0;
    for (int k = 0; at < n; ++k) {
      const std::vector<float> s = test_speech("far" + std::to_string(k % 5));
      for (std::size_t i = 0; i < s.size() && at + i < n; ++i) far[at + i] = s[i];
      at += s.size() + static_cast<std::size_t>(0.3 * kRoomRate);
    }
  }
  std::vector<float> user(n, 0.0F);
  if (spec.user_speaks) {
    std::size_t at = static_cast<std::size_t>(3.0 * kRoomRate);
    for (int k = 0; at < n; ++k) {
      const std::vector<float> s = test_speech("near" + std::to_string(k % 3));
      const std::size_t end = std::min(n, at + s.size());
      for (std::size_t i = at; i < end; ++i) user[i] = 0.7F * s[i - at];
      scene.utterances.emplace_back(at, end);
      at += s.size() + static_cast<std::size_t>(1.5 * kRoomRate);
    }
  }

  std::mt19937 rng(spec.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const auto length = static_cast<std::size_t>(spec.rt60 * kRoomRate);
  std::vector<double> room(length, 0.0);
  room[0] = 1.0;
  for (std::size_t k = 32; k < length; ++k) {
    room[k] =
        0.25 * gauss(rng) * std::exp(-6.9078 * static_cast<double>(k) / (spec.rt60 * kRoomRate));
  }
  double norm = 0.0;
  for (const double v : room) norm += v * v;
  for (double& v : room) v *= 0.5 / std::sqrt(norm);  // 6 dB below the system audio

  const std::vector<double> shaped = convolve(far, room);
  std::vector<double> echo(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRoomRate;
    double delay = spec.delay + spec.drift_ppm * 1e-6 * t;
    if (spec.jump_at >= 0.0 && t >= spec.jump_at) delay += spec.jump_by;
    echo[i] = read_between(shaped, static_cast<double>(i) - delay * kRoomRate);
  }

  std::normal_distribution<float> hiss(0.0F, 3e-4F);  // -70 dBFS
  DcBlocker mic_dc;
  DcBlocker echo_dc;
  DcBlocker user_dc;
  DcBlocker far_dc;
  scene.mic.resize(n);
  scene.echo.resize(n);
  scene.user = user;
  scene.reference = far;
  for (std::size_t i = 0; i < n; ++i) {
    scene.echo[i] = static_cast<float>(echo[i]);
    scene.mic[i] = scene.echo[i] + user[i] + hiss(rng);
  }
  mic_dc.process(scene.mic);
  echo_dc.process(scene.echo);
  user_dc.process(scene.user);
  far_dc.process(scene.reference);
  return scene;
}

inline double squared(float v) {
  const auto d = static_cast<double>(v);
  return d * d;
}

struct EchoScore {
  // Echo return loss enhancement over the stretches from `from` on where the
  // other side speaks and the user does not, in dB.
  double erle = 0.0;
  // The worst such half-second stretch, in dB.
  double worst_stretch = 0.0;
  // The worst change of one utterance's level in the output, in dB: the
  // part of the output that is the user's speech (least squares), against
  // the speech itself.
  double user_change = 0.0;
};

inline EchoScore score(const RoomScene& scene, const std::vector<float>& cleaned, double from) {
  EchoScore s;
  const std::size_t n = std::min(cleaned.size(), scene.mic.size());
  std::vector<bool> user_near(n, false);
  constexpr std::size_t kMargin = 1600;  // the user's speech and its DC tail
  for (const auto& [a, b] : scene.utterances) {
    for (std::size_t i = a; i < std::min(n, b + kMargin); ++i) user_near[i] = true;
  }
  constexpr auto kStretch = static_cast<std::size_t>(kRoomRate / 2);
  double echo_sum = 0.0;
  double out_sum = 0.0;
  s.worst_stretch = 1e9;
  for (auto at = static_cast<std::size_t>(from * kRoomRate); at + kStretch <= n; at += kStretch) {
    double e = 0.0;
    double o = 0.0;
    bool quiet_user = true;
    for (std::size_t i = at; i < at + kStretch; ++i) {
      quiet_user = quiet_user && !user_near[i];
      e += squared(scene.echo[i]);
      o += squared(cleaned[i]);
    }
    // The other side audible: above -50 dBFS on average.
    if (!quiet_user || e < 1e-5 * static_cast<double>(kStretch)) continue;
    echo_sum += e;
    out_sum += o;
    s.worst_stretch = std::min(s.worst_stretch, 10.0 * std::log10(e / std::max(o, 1e-30)));
  }
  s.erle = 10.0 * std::log10(echo_sum / std::max(out_sum, 1e-30));
  for (const auto& [a, b] : scene.utterances) {
    double cross = 0.0;
    double self = 0.0;
    for (std::size_t i = a; i < std::min(n, b); ++i) {
      cross += static_cast<double>(scene.user[i]) * static_cast<double>(cleaned[i]);
      self += squared(scene.user[i]);
    }
    if (self <= 0.0) continue;
    const double change = 20.0 * std::log10(std::max(cross / self, 1e-9));
    if (std::fabs(change) > std::fabs(s.user_change)) s.user_change = change;
  }
  return s;
}

}  // namespace quillmark::testing
