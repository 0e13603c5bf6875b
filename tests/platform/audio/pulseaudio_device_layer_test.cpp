// The PulseAudio layer against a real server: the private one that
// scripts/lib/audio_server.sh sets up (speakers, micfeed, mic), reached
// through PULSE_SERVER. The AudioDeviceLayer suite, and what only this
// backend does.
#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/audio_device_layer_contract.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using namespace std::chrono_literals;
using testing::AudioDeviceLayerContract;

// What a stream delivered, shared with the test after the callbacks are gone.
struct Received {
  // Guards the plain fields, which the stream's callbacks write while the test may read them. The
  // two atomics can be read without it.
  std::mutex mutex;
  std::size_t samples = 0;
  float peak = 0.0F;
  std::vector<std::string> errors;
  // Set by the destructor of the callbacks, so a test can tell that the stream has let go of them.
  std::atomic<bool> released{false};
  std::atomic<bool> data_after_error{false};
  struct Packet {
    std::size_t samples;
    PacketTiming timing;
    std::chrono::steady_clock::time_point arrived;
  };
  std::vector<Packet> packets;
};

// The stream owns this object, while the test keeps its own share of Received; the results
// therefore outlive the stream.
class RecordingCallbacks final : public StreamCallbacks {
 public:
  explicit RecordingCallbacks(std::shared_ptr<Received> received) : r_(std::move(received)) {}
  ~RecordingCallbacks() override { r_->released = true; }
  void on_data(std::span<const float> samples, const PacketTiming& timing) noexcept override {
    // Taken before the lock, so that waiting for the mutex does not make the packet look later
    // than it was.
    const auto arrived = std::chrono::steady_clock::now();
    const std::lock_guard lock(r_->mutex);
    // The cap bounds the packet list in a long run; the sample count and peak below still cover
    // later packets.
    if (r_->packets.size() < 10000) r_->packets.push_back({samples.size(), timing, arrived});
    if (!r_->errors.empty()) r_->data_after_error = true;
    r_->samples += samples.size();
    for (const float s : samples) r_->peak = std::max(r_->peak, std::fabs(s));
  }
  void on_error(std::string_view text) noexcept override {
    const std::lock_guard lock(r_->mutex);
    r_->errors.emplace_back(text);
  }

 private:
  std::shared_ptr<Received> r_;
};

bool have_server() {
  return std::getenv("PULSE_SERVER") != nullptr;
}

// ASSERT returns from this function alone: a failed command marks the test as failed, but the
// caller goes on to its next step.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A mono 16-bit 48 kHz sine, as a WAV file for paplay.
void write_tone(const std::filesystem::path& path, double seconds, double hz, double amplitude) {
  const auto frames = static_cast<std::uint32_t>(seconds * 48000);
  std::ofstream out(path, std::ios::binary);
  // Both helpers write the value's bytes as they lie in memory, which matches WAV's little-endian
  // order on a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts what follows its own field: 36 bytes of header plus two bytes a frame.
  // Half a second is 24000 frames, so 48036.
  u32(36 + frames * 2);
  out << "WAVEfmt ";
  u32(16);
  // PCM format, then one channel. The rates below follow from that: 48000 frames of 2 bytes make
  // 96000 bytes a second.
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  out << "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * M_PI * hz * i / 48000.0);
    // Going through int16_t keeps the sign bits of negative samples. An amplitude of 0.5 peaks at
    // about 16384.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
  }
}

class PulseAudioLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_server()) GTEST_SKIP() << "no PULSE_SERVER: run with scripts/lib/audio_server.sh";
  }
  testing::TempDir dir;
  PulseAudioDeviceLayer layer{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
};

// The private server's devices: the default source "mic" (mono, fed from
// the sink "micfeed") and the default sink "speakers" (stereo).
class PulseAudioRig final : public testing::AudioLayerRig {
 public:
  AudioDeviceLayer& layer() override { return layer_; }
  StreamConfig device_format(DataFlow flow) const override {
    return flow == DataFlow::Capture ? StreamConfig{48000, 1} : StreamConfig{48000, 2};
  }

  void before_stream(DataFlow, testing::DeviceEvent event) override {
    // A stream can lose just the device it was opened on, so the doomed microphone must be the
    // default before the stream is built. The other events need nothing prepared here.
    if (event != testing::DeviceEvent::Loss) return;
    // A second virtual microphone, made the default, removed mid-stream.
    make_default_source("doomed");
  }

  void change_default(DataFlow) override { make_default_source("other"); }
  void restore_default(DataFlow) override {
    // The default moves back to mic before the extra source is unloaded, so the default is not
    // left on a device that is going away.
    run("pactl set-default-source mic");
    run("pactl unload-module " + module_);
  }

  void after_start(DataFlow flow, testing::DeviceEvent event,
                   const std::function<bool()>& delivered) override {
    if (event == testing::DeviceEvent::Tone) {
      write_tone(dir_.path() / "tone.wav", 0.5, 1000, 0.5);
      // A tone for the microphone is played into micfeed, which feeds it; for render it goes
      // straight to the speakers. paplay returns when the file has been played.
      run("paplay --device=" + std::string(flow == DataFlow::Capture ? "micfeed" : "speakers") +
          " " + (dir_.path() / "tone.wav").string());
      return;
    }
    // Waits for data first, so that the removal hits a running stream and not one still starting.
    EXPECT_TRUE(testing::eventually(delivered));
    // Unloaded while it is still the default, the reverse of restore_default, because here the
    // stream has to lose its device.
    run("pactl unload-module " + module_);
    run("pactl set-default-source mic");
  }

 private:
  testing::TempDir dir_;
  PulseAudioDeviceLayer layer_{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  // A virtual microphone of that name, made the default.
  void make_default_source(const std::string& name) {
    const std::string load = "pactl load-module module-remap-source source_name=" + name +
                             " master=micfeed.monitor channels=1 channel_map=mono "
                             "master_channel_map=mono";
    // pactl prints the index of the new module, which is needed later to unload it; std::system
    // would not hand that output back.
    FILE* pipe = popen(load.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) module_ = line;
    pclose(pipe);
    ASSERT_FALSE(module_.empty());
    // Cuts the newline so the index can end a shell command: "23\n" becomes "23".
    module_.erase(module_.find_last_not_of('\n') + 1);
    run("pactl set-default-source " + name);
  }

  std::string module_;
};

std::unique_ptr<testing::AudioLayerRig> pulseaudio_rig() {
  // The contract suite fails without a server, where the fixture above skips. The rig is still
  // returned, so the caller does not get a null pointer.
  if (!have_server()) ADD_FAILURE() << "no PULSE_SERVER: run with scripts/lib/audio_server.sh";
  return std::make_unique<PulseAudioRig>();
}

INSTANTIATE_TEST_SUITE_P(PulseAudio, AudioDeviceLayerContract,
                         ::testing::Values(testing::AudioLayerBackend{"PulseAudio",
                                                                      pulseaudio_rig}),
                         testing::BackendName());

// Each packet says when its first frame was captured: before it arrived, and,
// once the stream runs, right where the frames before it end (within a
// millisecond).
TEST_F(PulseAudioLayerTest, PacketsCarryTheirCaptureTimeOnTheStreamsOwnCount) {
  for (const DataFlow flow : {DataFlow::Capture, DataFlow::Render}) {
    auto device = layer.default_device(flow);
    ASSERT_NE(device, nullptr);
    const StreamConfig config = *device->default_config();
    auto received = std::make_shared<Received>();
    auto stream =
        layer.build_input_stream(*device, config, std::make_unique<RecordingCallbacks>(received));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    std::this_thread::sleep_for(1s);
    // Destroys the stream before the packets are examined, so the list is read after delivery has
    // ended.
    stream->reset();
    const std::lock_guard lock(received->mutex);
    ASSERT_GT(received->packets.size(), 5U);
    for (std::size_t i = 0; i < received->packets.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& packet = received->packets[i];
      ASSERT_TRUE(packet.timing.captured);
      EXPECT_FALSE(packet.timing.discontinuity);
      EXPECT_LE(*packet.timing.captured, packet.arrived);
      EXPECT_LT(packet.arrived - *packet.timing.captured, 500ms);
      // The first packets may still move the count back: none was read
      // before its audio was captured.
      if (i < 2) continue;
      const auto& before = received->packets[i - 1];
      // Samples are counted across channels, so they are divided by the channel count first. For
      // stereo at 48000 Hz, 960 samples are 480 frames or 10 ms, and the next packet's capture
      // time must then be 9 to 11 ms later.
      const std::chrono::duration<double> length(
          static_cast<double>(before.samples / config.channels) / config.sample_rate);
      const std::chrono::duration<double> step = *packet.timing.captured - *before.timing.captured;
      EXPECT_NEAR(step.count(), length.count(), 1e-3);
    }
  }
}

// Mixers list the app by name and icon, and its streams by what they record.
TEST_F(PulseAudioLayerTest, StreamsCarryTheAppsIdentity) {
  auto device = layer.default_device(DataFlow::Capture);
  ASSERT_NE(device, nullptr);
  auto stream =
      layer.build_input_stream(*device, *device->default_config(),
                               std::make_unique<RecordingCallbacks>(std::make_shared<Received>()));
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  // The stream must still be open while pactl lists, since a closed one would be missing from the
  // output; hence the reset at the end.
  std::string listed;
  FILE* pipe = popen("pactl list source-outputs", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listed += buffer;
  pclose(pipe);
  for (const char* property :
       {"application.name = \"Quillmark\"", "application.id = \"io.example.quillmark\"",
        "application.icon_name = \"quillmark\"", "application.version = \"9.9.9\"",
        "media.name = \"Microphone\"", "media.role = \"production\""}) {
    EXPECT_NE(listed.find(property), std::string::npos) << property << " in\n" << listed;
  }
  stream->reset();
}

TEST_F(PulseAudioLayerTest, NoServerMeansNoDevice) {
  // Copied into a string because setenv may invalidate the pointer getenv returned. It is not null
  // here: SetUp skips the test when the variable is unset.
  const std::string saved = std::getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nobody-here").string()).c_str(), 1);
  // Built after the variable is changed, so that it looks for the socket in the temporary
  // directory, where nothing listens.
  PulseAudioDeviceLayer lonely{{"Quillmark", "io.example.quillmark", "quillmark", "9.9.9"}};
  EXPECT_EQ(lonely.default_device(DataFlow::Capture), nullptr);
  EXPECT_EQ(lonely.default_device(DataFlow::Render), nullptr);
  // The environment belongs to the whole process, so later tests need the real server back. The
  // checks above are EXPECT, which lets a failure still reach this line.
  setenv("PULSE_SERVER", saved.c_str(), 1);
}

}  // namespace
}  // namespace quillmark
