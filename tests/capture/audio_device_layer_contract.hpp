#pragma once

// What every AudioDeviceLayer backend must do, as one suite each backend's
// test file instantiates with a factory for its rig
// (INSTANTIATE_TEST_SUITE_P(Name, AudioDeviceLayerContract,
// ::testing::Values(backend))). The rig owns a layer and the means to make
// its default devices hear a tone or go away: a real audio server for a
// real backend, a script for the scripted one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/expected.hpp"

#include "capture/audio_device_layer.hpp"
#include "support/backend_name.hpp"

namespace quillmark::testing {

// What the suite makes a default device do.
enum class DeviceEvent {
  // A half-scale sine arrives at the device.
  Tone,
  // The device delivers for a moment, then goes away for good.
  Loss,
  // Another device becomes the default, then the first one again.
  NewDefault,
};

class AudioLayerRig {
 public:
  virtual ~AudioLayerRig() = default;
  virtual AudioDeviceLayer& layer() = 0;
  // The format the default device of `flow` runs.
  virtual StreamConfig device_format(DataFlow flow) const = 0;
  // Called before the stream on the default device of `flow` is built...
  virtual void before_stream(DataFlow flow, DeviceEvent event) = 0;
  // ...and once it has started; `delivered` says whether data has arrived.
  virtual void after_start(DataFlow flow, DeviceEvent event,
                           const std::function<bool()>& delivered) = 0;
  // Makes another device the default of `flow`, and then the first one again.
  virtual void change_default(DataFlow /*flow*/) {}
  virtual void restore_default(DataFlow /*flow*/) {}
  // Why the backend, where it runs now, cannot make the default device of
  // `flow` do `event` (a documented limit of that platform); empty when it
  // can. A case that needs the event then skips, saying so. Every backend
  // must deliver a tone.
  virtual std::string cannot(DataFlow /*flow*/, DeviceEvent /*event*/) const { return {}; }
};

struct AudioLayerBackend {
  std::string name;
  std::function<std::unique_ptr<AudioLayerRig>()> make;
};

inline std::string PrintToString(const AudioLayerBackend& backend) {
  return backend.name;
}

// What a stream delivered, kept past the callbacks' end.
struct Delivered {
  std::mutex mutex;
  std::size_t samples = 0;
  float peak = 0.0F;
  bool whole_frames = true;
  std::vector<std::string> errors;
  bool data_after_error = false;
  std::atomic<bool> released{false};
};

class DeliveryRecorder final : public StreamCallbacks {
 public:
  DeliveryRecorder(std::shared_ptr<Delivered> delivered, std::uint16_t channels)
      : d_(std::move(delivered)), channels_(channels) {}
  ~DeliveryRecorder() override { d_->released = true; }
  void on_data(std::span<const float> samples, const PacketTiming& /*timing*/) noexcept override {
    const std::lock_guard lock(d_->mutex);
    if (!d_->errors.empty()) d_->data_after_error = true;
    if (samples.size() % channels_ != 0) d_->whole_frames = false;
    d_->samples += samples.size();
    for (const float s : samples) d_->peak = std::max(d_->peak, std::fabs(s));
  }
  void on_error(std::string_view text) noexcept override {
    const std::lock_guard lock(d_->mutex);
    d_->errors.emplace_back(text);
  }

 private:
  std::shared_ptr<Delivered> d_;
  std::uint16_t channels_;
};

template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class AudioDeviceLayerContract : public ::testing::TestWithParam<AudioLayerBackend> {
 protected:
  std::unique_ptr<AudioLayerRig> rig = GetParam().make();
};

constexpr DataFlow kFlows[] = {DataFlow::Capture, DataFlow::Render};

TEST_P(AudioDeviceLayerContract, DefaultDevicesKeepTheirFlowAndRunTheirOwnFormat) {
  for (const DataFlow flow : kFlows) {
    SCOPED_TRACE(flow == DataFlow::Capture ? "capture" : "render");
    const auto device = rig->layer().default_device(flow);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->data_flow(), flow);
    const auto config = device->default_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, rig->device_format(flow).sample_rate);
    EXPECT_EQ(config->channels, rig->device_format(flow).channels);
  }
}

TEST_P(AudioDeviceLayerContract, AStartedStreamDeliversWhatArrivesAndDropReleasesTheCallbacks) {
  for (const DataFlow flow : kFlows) {
    SCOPED_TRACE(flow == DataFlow::Capture ? "capture" : "render");
    rig->before_stream(flow, DeviceEvent::Tone);
    auto device = rig->layer().default_device(flow);
    ASSERT_NE(device, nullptr);
    const StreamConfig config = *device->default_config();
    auto delivered = std::make_shared<Delivered>();
    auto stream = rig->layer().build_input_stream(
        *device, config, std::make_unique<DeliveryRecorder>(delivered, config.channels));
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->start());
    const auto loud = [&] {
      const std::lock_guard lock(delivered->mutex);
      return delivered->peak > 0.45F;
    };
    rig->after_start(flow, DeviceEvent::Tone, loud);
    EXPECT_TRUE(eventually(loud));
    EXPECT_FALSE(delivered->released);
    stream->reset();
    EXPECT_TRUE(delivered->released);  // before drop returned
    const std::lock_guard lock(delivered->mutex);
    EXPECT_TRUE(delivered->errors.empty());
    EXPECT_TRUE(delivered->whole_frames);
    EXPECT_LT(delivered->peak, 0.55F);
  }
}

TEST_P(AudioDeviceLayerContract, AStreamWhoseDeviceGoesAwayFailsOnceAndLetsGo) {
  if (const auto why = rig->cannot(DataFlow::Capture, DeviceEvent::Loss); !why.empty()) {
    GTEST_SKIP() << why;
  }
  rig->before_stream(DataFlow::Capture, DeviceEvent::Loss);
  auto device = rig->layer().default_device(DataFlow::Capture);
  ASSERT_NE(device, nullptr);
  const StreamConfig config = *device->default_config();
  auto delivered = std::make_shared<Delivered>();
  auto stream = rig->layer().build_input_stream(
      *device, config, std::make_unique<DeliveryRecorder>(delivered, config.channels));
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  rig->after_start(DataFlow::Capture, DeviceEvent::Loss, [&] {
    const std::lock_guard lock(delivered->mutex);
    return delivered->samples > 0;
  });
  // The stream lets go of its callbacks by itself once it has failed.
  EXPECT_TRUE(eventually([&] { return delivered->released.load(); }));
  {
    const std::lock_guard lock(delivered->mutex);
    ASSERT_EQ(delivered->errors.size(), 1U);
    EXPECT_FALSE(delivered->errors[0].empty());
    EXPECT_FALSE(delivered->data_after_error);
  }
  stream->reset();
}

// A device is known by the same identity each time the layer is asked for
// it; a watcher hears of a new default, which is known by another identity,
// and hears nothing more once its watch has ended.
TEST_P(AudioDeviceLayerContract, DevicesKeepTheirIdentityAndANewDefaultIsTold) {
  for (const DataFlow flow : kFlows) {
    SCOPED_TRACE(flow == DataFlow::Capture ? "capture" : "render");
    const auto first = rig->layer().default_device(flow);
    const auto again = rig->layer().default_device(flow);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(first->id().empty());
    EXPECT_EQ(first->id(), again->id());
  }
  if (const auto why = rig->cannot(DataFlow::Capture, DeviceEvent::NewDefault); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string before = rig->layer().default_device(DataFlow::Capture)->id();
  auto told = std::make_shared<std::atomic<int>>(0);
  auto watch = rig->layer().watch_devices([told] { ++*told; });
  ASSERT_NE(watch, nullptr);
  rig->change_default(DataFlow::Capture);
  EXPECT_TRUE(eventually([&] { return told->load() > 0; }));
  const auto after = rig->layer().default_device(DataFlow::Capture);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after->id(), before);
  watch.reset();
  const int heard = told->load();
  rig->restore_default(DataFlow::Capture);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(told->load(), heard);
  EXPECT_EQ(rig->layer().default_device(DataFlow::Capture)->id(), before);
}

}  // namespace quillmark::testing
