/*
 * Plays scripted audio in place of real hardware and counts what happens to each stream. A device
 * handed out carries a copy of its script; building a stream copies that script again, and
 * starting the stream runs it on a thread of its own that moves the shared clock and calls the
 * callbacks. Streams report back through note(), which changes the layer's counters under its
 * mutex and wakes whoever waits for playback to end. Watchers sit behind a second mutex, so they
 * can query the layer while being notified. Streams and watches hold a reference to the layer,
 * which must outlive them.
 */
#include "platform/audio/scripted/scripted_audio_layer.hpp"

#include <thread>
#include <utility>

namespace quillmark {

class ScriptedAudioLayer::Device final : public AudioDevice {
 public:
  explicit Device(ScriptedDevice script) : script_(std::move(script)) {}
  DataFlow data_flow() const override { return script_.flow; }
  expected<StreamConfig, std::string> default_config() const override { return script_.config; }
  std::string name() const override { return script_.name; }
  std::string id() const override { return script_.name; }
  const ScriptedDevice& script() const { return script_; }

 private:
  ScriptedDevice script_;
};

class ScriptedAudioLayer::Stream final : public AudioStream {
 public:
  Stream(ScriptedAudioLayer& layer, ScriptedDevice script,
         std::unique_ptr<StreamCallbacks> callbacks)
      : layer_(layer), script_(std::move(script)), callbacks_(std::move(callbacks)) {}

  // The order matters: the flag wakes a thread parked at the end of play(), the join ends its use
  // of callbacks_, and then the callbacks can be destroyed. dropped_ goes up last, so whoever sees
  // the new count knows that all this is done.
  ~Stream() override {
    {
      const std::lock_guard lock(mutex_);
      dropping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    release_callbacks();
    layer_.note([&] { ++layer_.dropped_; });
  }

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  expected<void, std::string> start() override {
    // A refused start touches no counter and creates no thread, so the destructor has nothing to
    // join.
    if (!script_.start_error.empty()) return unexpected(script_.start_error);
    // Both counters rise together before the thread exists; otherwise wait_until_played() could
    // see the stream as started with nothing playing and return too early.
    layer_.note([&] {
      ++layer_.started_;
      ++layer_.playing_;
    });
    thread_ = std::thread([this] { play(); });
    return {};
  }

 private:
  void play() {
    bool failed = false;
    for (const ScriptedPacket& packet : script_.packets) {
      if (stopping()) break;
      if (packet.before) packet.before();
      // The clock moves first, so a callback that reads now() sees at least this packet's time.
      layer_.advance_clock_to(packet.at);
      if (!packet.error.empty()) {
        callbacks_->on_error(packet.error);
        release_callbacks();
        failed = true;
        break;
      }
      PacketTiming timing;
      // With at = 30 ms and captured = 10 ms, the callback runs when now() is at least origin + 30
      // ms but is told origin + 10 ms, a packet 20 ms late.
      if (packet.captured) timing.captured = origin() + *packet.captured;
      timing.discontinuity = packet.discontinuity;
      callbacks_->on_data(packet.samples, timing);
    }
    layer_.note([&] { --layer_.playing_; });
    if (failed) return;
    // Like a device that goes quiet: the stream stays open until dropped.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return dropping_; });
  }

  bool stopping() {
    const std::lock_guard lock(mutex_);
    return dropping_;
  }

  // Runs on the playing thread after an error, or in the destructor after the join. The null check
  // keeps released_ from counting the same object twice, and the count rises once destruction has
  // finished.
  void release_callbacks() {
    if (!callbacks_) return;
    callbacks_.reset();
    layer_.note([&] { ++layer_.released_; });
  }

  ScriptedAudioLayer& layer_;
  ScriptedDevice script_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool dropping_ = false;
  std::thread thread_;
};

class ScriptedAudioLayer::Watch final : public DeviceWatch {
 public:
  explicit Watch(ScriptedAudioLayer& layer) : layer_(layer) {}
  ~Watch() override {
    const std::lock_guard lock(layer_.watch_mutex_);
    // Entries are keyed by the watch's address. The lock waits for a notification in progress, so
    // a changed callback must not destroy a watch itself: the mutex is not recursive.
    std::erase_if(layer_.watchers_, [this](const auto& watcher) { return watcher.first == this; });
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  ScriptedAudioLayer& layer_;
};

void ScriptedAudioLayer::set_default(DataFlow flow, std::optional<ScriptedDevice> device) {
  bool notify = false;
  {
    const std::lock_guard lock(mutex_);
    (flow == DataFlow::Capture ? capture_ : render_) = std::move(device);
    notify = notifies_;
  }
  // mutex_ is free again by now, so a watcher may call default_device() from its callback and will
  // find the new device.
  if (!notify) return;
  const std::lock_guard lock(watch_mutex_);
  for (const auto& watcher : watchers_) watcher.second();
}

void ScriptedAudioLayer::set_notifies(bool notifies) {
  const std::lock_guard lock(mutex_);
  notifies_ = notifies;
}

bool ScriptedAudioLayer::watched() const {
  const std::lock_guard lock(watch_mutex_);
  return !watchers_.empty();
}

std::unique_ptr<DeviceWatch> ScriptedAudioLayer::watch_devices(std::function<void()> changed) {
  auto watch = std::make_unique<Watch>(*this);
  const std::lock_guard lock(watch_mutex_);
  watchers_.emplace_back(watch.get(), std::move(changed));
  return watch;
}

std::unique_ptr<AudioDevice> ScriptedAudioLayer::default_device(DataFlow flow) {
  const std::lock_guard lock(mutex_);
  const auto& device = flow == DataFlow::Capture ? capture_ : render_;
  if (!device) return nullptr;
  return std::make_unique<Device>(*device);
}

expected<std::unique_ptr<AudioStream>, std::string> ScriptedAudioLayer::build_input_stream(
    AudioDevice& device, StreamConfig config, std::unique_ptr<StreamCallbacks> callbacks) {
  const ScriptedDevice& script = dynamic_cast<Device&>(device).script();
  if (script.on_build) script.on_build();
  // Recorded before the error check, so failed builds appear in built_configs() too.
  note([&] { built_.push_back(config); });
  if (!script.build_error.empty()) {
    callbacks.reset();
    note([&] { ++released_; });
    return unexpected(script.build_error);
  }
  return std::make_unique<Stream>(*this, script, std::move(callbacks));
}

std::chrono::steady_clock::time_point ScriptedAudioLayer::origin() {
  return std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
}

std::chrono::steady_clock::time_point ScriptedAudioLayer::now() const {
  return origin() + std::chrono::nanoseconds(clock_ns_.load(std::memory_order_acquire));
}

void ScriptedAudioLayer::advance_clock_to(std::chrono::nanoseconds offset) {
  std::int64_t current = clock_ns_.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the test is repeated against the newest value. If 30 ms
  // and 50 ms race and 50 lands first, the 30 ms caller reads 50 and stops.
  while (offset.count() > current &&
         !clock_ns_.compare_exchange_weak(current, offset.count(), std::memory_order_acq_rel)) {
  }
}

// The change runs with mutex_ held, so it must not call a method that locks it again.
void ScriptedAudioLayer::note(const std::function<void()>& change) {
  {
    const std::lock_guard lock(mutex_);
    change();
  }
  changed_.notify_all();
}

void ScriptedAudioLayer::wait_until_played(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_ >= count && playing_ == 0; });
}

std::vector<StreamConfig> ScriptedAudioLayer::built_configs() const {
  const std::lock_guard lock(mutex_);
  return built_;
}

int ScriptedAudioLayer::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

int ScriptedAudioLayer::callbacks_released() const {
  const std::lock_guard lock(mutex_);
  return released_;
}

}  // namespace quillmark
