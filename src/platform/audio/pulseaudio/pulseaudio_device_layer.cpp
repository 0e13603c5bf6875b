#include "platform/audio/pulseaudio/pulseaudio_device_layer.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace quillmark {
namespace {

// How long a server may take to accept the connection before it counts as
// absent. A missing server refuses at once; this bounds a hung one.
constexpr pa_usec_t kConnectTimeoutUsec = 5'000'000;

// Packet length asked of the server. Without it an idle sink's monitor hands
// over seconds at a time (late levels, seconds lost when the process dies);
// much shorter packets cost a wake-up each for nothing the capture needs.
constexpr pa_usec_t kFragmentUsec = 50'000;

constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

// The server's timing answers older than this are not trusted to say when
// the audio being read was captured: the process may have been held up
// since, while the server went on recording.
constexpr pa_usec_t kTimingFreshUsec = 100'000;

// How far the server's word on when audio was captured may stray from the
// stream's own sample count before the count is set to it: beyond what a
// server block's granularity explains, so only audio that never came (a
// suspended source, an overrun) or the clocks' slow drift moves it.
constexpr std::chrono::microseconds kResyncBound{80'000};

// Holds the main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct ProplistFree {
  void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

Proplist proplist(std::initializer_list<std::pair<const char*, const std::string&>> entries) {
  Proplist list(pa_proplist_new());
  for (const auto& [key, value] : entries) {
    if (!value.empty()) pa_proplist_sets(list.get(), key, value.c_str());
  }
  return list;
}

}  // namespace

// Whoever watches the layer's devices. Called from the connections' loop
// threads, inside libpulse's callbacks and under their loop locks; nobody
// takes a loop lock while holding this one, so neither waits for the other.
class PulseAudioDeviceLayer::Watchers {
 public:
  void notify() noexcept {
    const std::lock_guard lock(mutex_);
    for (const auto& watcher : list_) watcher.second();
  }
  void add(const DeviceWatch* key, std::function<void()> changed) {
    const std::lock_guard lock(mutex_);
    list_.emplace_back(key, std::move(changed));
  }
  // Once this returns, no call of the watcher's runs any more.
  void remove(const DeviceWatch* key) noexcept {
    const std::lock_guard lock(mutex_);
    std::erase_if(list_, [key](const auto& watcher) { return watcher.first == key; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<const DeviceWatch*, std::function<void()>>> list_;
};

// One connection to the server: the main loop thread and its context.
class PulseAudioDeviceLayer::Connection {
 public:
  // A ready connection, or nothing when no server answers. It tells
  // `watchers` of the server's changes and of its own end.
  static std::shared_ptr<Connection> open(const PulseAudioIdentity& identity,
                                          std::shared_ptr<Watchers> watchers) {
    auto connection = std::shared_ptr<Connection>(new Connection(std::move(watchers)));
    if (!connection->connect(identity)) return nullptr;
    return connection;
  }

  ~Connection() {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      {
        const LoopLock lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Caller holds the loop lock.
  bool ready_locked() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }
  std::string error_text_locked() const { return pa_strerror(pa_context_errno(context_)); }

  bool ready() {
    const LoopLock lock(loop_);
    return ready_locked();
  }

  // Waits for an operation the caller started under the loop lock. A dead
  // context gives no operation at all, and asking a null operation for its
  // state would abort the process.
  bool wait_locked(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
      pa_threaded_mainloop_wait(loop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
  }

  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  explicit Connection(std::shared_ptr<Watchers> watchers) : watchers_(std::move(watchers)) {}

  // On the loop thread. A connection that was ready and is no more is the
  // server gone (its streams fail with it).
  void on_state() {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
      was_ready_ = true;
    } else if (!PA_CONTEXT_IS_GOOD(state) && was_ready_) {
      was_ready_ = false;
      watchers_->notify();
    }
    signal();
  }

  // On the loop thread. A new default (a server change), a device that came
  // or went; a device's other changes (its volume, its suspension) say
  // nothing about which device is the default.
  void on_event(pa_subscription_event_type_t event) {
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || type != PA_SUBSCRIPTION_EVENT_CHANGE) {
      watchers_->notify();
    }
  }

  bool connect(const PulseAudioIdentity& identity) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    const Proplist properties = proplist({{PA_PROP_APPLICATION_NAME, identity.name},
                                          {PA_PROP_APPLICATION_ID, identity.id},
                                          {PA_PROP_APPLICATION_ICON_NAME, identity.icon_name},
                                          {PA_PROP_APPLICATION_VERSION, identity.version}});
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                            identity.name.c_str(), properties.get());
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<Connection*>(self)->on_state(); },
        this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
          static_cast<Connection*>(self)->on_event(event);
        },
        this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    if (pa_threaded_mainloop_start(loop_) < 0) return false;

    const LoopLock lock(loop_);
    bool timed_out = false;
    struct Timeout {
      Connection* self;
      bool* timed_out;
    } timeout{this, &timed_out};
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* t = static_cast<Timeout*>(data);
          *t->timed_out = true;
          t->self->signal();
        },
        &timeout);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || timed_out) break;
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    if (!ready_locked()) return false;
    // Asked of every connection, watched or not: the events cost nothing
    // until the defaults or the devices change, and a watch that comes later
    // needs no connection of its own.
    pa_operation* subscribed = pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
        nullptr, nullptr);
    if (subscribed != nullptr) pa_operation_unref(subscribed);
    return true;
  }

  std::shared_ptr<Watchers> watchers_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool was_ready_ = false;  // on the loop thread
};

namespace {

using Connection = PulseAudioDeviceLayer::Connection;

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, DataFlow flow, std::string source,
              StreamConfig config, pa_channel_map map)
      : connection_(std::move(connection)),
        flow_(flow),
        source_(std::move(source)),
        config_(config),
        map_(map) {}

  DataFlow data_flow() const override { return flow_; }
  expected<StreamConfig, std::string> default_config() const override { return config_; }
  std::string name() const override { return source_; }
  // The server keeps its devices' names across its restarts.
  std::string id() const override { return source_; }

  const std::shared_ptr<Connection>& connection() const { return connection_; }
  // The source a stream on this device records: the device itself, or for a
  // render endpoint its monitor.
  const std::string& source() const { return source_; }
  const pa_channel_map& channel_map() const { return map_; }

 private:
  std::shared_ptr<Connection> connection_;
  DataFlow flow_;
  std::string source_;
  StreamConfig config_;
  pa_channel_map map_;
};

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::unique_ptr<StreamCallbacks> callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}

  // Drop: with the loop lock held no callback is running, and none runs after
  // the stream is unhooked, so the callbacks can go before this returns.
  ~PulseStream() override {
    const LoopLock lock(connection_->loop());
    if (timing_update_ != nullptr) {
      pa_operation_cancel(timing_update_);
      pa_operation_unref(timing_update_);
    }
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    callbacks_.reset();
  }

  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // Connects the stream corked; caller holds the loop lock.
  expected<void, std::string> connect_locked(const PulseDevice& device, StreamConfig config) {
    pa_context* context = connection_->context();
    if (!connection_->ready_locked()) return unexpected(connection_->error_text_locked());
    if (config.channels > PA_CHANNELS_MAX)
      return unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate,
                              static_cast<std::uint8_t>(config.channels)};
    if (pa_sample_spec_valid(&spec) == 0)
      return unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
    const pa_channel_map* map =
        device.channel_map().channels == spec.channels ? &device.channel_map() : nullptr;
    // "production": recording what is heard. A "phone" role would make the
    // server cork or duck the very audio this stream is meant to record.
    const std::string name =
        device.data_flow() == DataFlow::Capture ? "Microphone" : "System audio";
    const Proplist properties =
        proplist({{PA_PROP_MEDIA_NAME, name}, {PA_PROP_MEDIA_ROLE, std::string("production")}});
    stream_ = pa_stream_new_with_proplist(context, name.c_str(), &spec, map, properties.get());
    if (stream_ == nullptr) return unexpected(connection_->error_text_locked());
    frame_bytes_ = pa_frame_size(&spec);
    rate_ = spec.rate;
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->on_state(); }, this);
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, std::size_t, void* self) { static_cast<PulseStream*>(self)->on_readable(); },
        this);
    pa_stream_set_suspended_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->on_suspended(); },
        this);

    pa_buffer_attr attr{};
    // The server's largest buffer: a process held up for seconds finds its
    // audio still there.
    attr.maxlength = kNoIndex;
    attr.tlength = kNoIndex;
    attr.prebuf = kNoIndex;
    attr.minreq = kNoIndex;
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, device.source().c_str(), &attr, flags) < 0) {
      return unexpected(connection_->error_text_locked());
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return unexpected(connection_->error_text_locked());
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  // What the server granted; caller holds the loop lock.
  std::optional<pa_buffer_attr> buffer_attr_locked() const {
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
    if (attr == nullptr) return std::nullopt;
    return *attr;
  }

  expected<void, std::string> start() override {
    const LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return unexpected(connection_->error_text_locked());
    }
    running_ = true;  // from here a failure is the capture's to report
    pa_operation* uncork = pa_stream_cork(
        stream_, 0, [](pa_stream*, int, void* self) { static_cast<PulseStream*>(self)->signal(); },
        this);
    if (!connection_->wait_locked(uncork)) {
      running_ = false;
      return unexpected(connection_->error_text_locked());
    }
    request_timing();
    return {};
  }

 private:
  void signal() { connection_->signal(); }

  // On the loop thread.
  void on_state() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_FAILED && running_ && callbacks_) {
      // The server's own text, handed on without building a string: nothing
      // here may throw into libpulse.
      callbacks_->on_error(pa_strerror(pa_context_errno(connection_->context())));
      // Nothing more comes from a failed stream: let go of the callbacks now,
      // which ends the source's queue and lets its writer finish the file.
      callbacks_.reset();
    }
    signal();
  }

  // On the loop thread. While its source is suspended the stream carries
  // nothing, and the server says when that began and ended: that long is
  // audio that never came, measured here more closely than the timing
  // answers around it can.
  void on_suspended() {
    const auto now = std::chrono::steady_clock::now();
    if (pa_stream_is_suspended(stream_) == 1) {
      suspended_at_ = now;
    } else if (suspended_at_) {
      suspended_for_ += now - *suspended_at_;
      suspended_at_.reset();
    }
  }

  // On the loop thread. A stopped or slow process reads packets long after
  // their audio was captured; the server keeps them meanwhile, so each packet
  // is timed by its place in the stream, not by when it is read.
  void on_readable() {
    for (;;) {
      const std::size_t readable = pa_stream_readable_size(stream_);
      if (readable == 0 || readable == static_cast<std::size_t>(-1)) return;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
      const std::uint64_t frames = bytes / frame_bytes_;
      if (data == nullptr) {
        // A hole: audio the server lost. The count moves past it, and the
        // next packet says so (a hole before the first packet is only where
        // the stream started).
        position_ += frames;
        lost_ = origin_.has_value();
      } else if (callbacks_) {
        const PacketTiming timing{.captured = capture_time(frames, readable / frame_bytes_),
                                  .discontinuity = lost_};
        lost_ = false;
        position_ += frames;
        callbacks_->on_data({static_cast<const float*>(data), bytes / sizeof(float)}, timing);
      }
      pa_stream_drop(stream_);
    }
  }

  std::chrono::steady_clock::duration frames_duration(std::uint64_t frames) const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate_));
  }

  // When the frame at the stream's read position was captured: the stream's
  // own count of frames from a point on the clock, checked against the
  // server's latest timing answer while that is fresh. A packet of `frames`
  // read before any answer counts as captured right before it was read.
  // `readable` frames, this packet's among them, are at hand.
  std::chrono::steady_clock::time_point capture_time(std::uint64_t frames, std::uint64_t readable) {
    const auto now = std::chrono::steady_clock::now();
    const std::optional<std::chrono::steady_clock::time_point> reported =
        reported_capture_time(now);
    if (!origin_) {
      origin_ = reported ? *reported - frames_duration(position_)
                         : now - frames_duration(position_ + frames);
    }
    if (suspended_for_ != std::chrono::steady_clock::duration::zero()) {
      *origin_ += std::exchange(suspended_for_, std::chrono::steady_clock::duration::zero());
    }
    auto counted = *origin_ + frames_duration(position_);
    if (reported) {
      const auto off = *reported - counted;
      if (off > kResyncBound || off < -kResyncBound) {
        origin_ = *reported - frames_duration(position_);
        counted = *reported;
      }
    }
    // Whatever the estimates say, all the audio at hand was captured by the
    // time it is read: a count that says otherwise started late (or, after a
    // suspension, the source handed over audio from before it resumed), and
    // is moved back by as much.
    const auto latest = now - frames_duration(std::max(frames, readable));
    if (counted > latest) {
      *origin_ -= counted - latest;
      counted = latest;
    }
    return counted;
  }

  // The server's word on when the frame at the read position was captured:
  // its write index was that many bytes ahead of it, with the source's
  // latency before that, when its answer was current. Nothing while no
  // answer is fresh; a fresh one is asked for.
  std::optional<std::chrono::steady_clock::time_point> reported_capture_time(
      std::chrono::steady_clock::time_point now) {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info == nullptr || info->write_index_corrupt != 0) {
      request_timing();
      return std::nullopt;
    }
    const pa_usec_t age = pa_timeval_age(&info->timestamp);
    if (age > kTimingFreshUsec) {
      request_timing();
      return std::nullopt;
    }
    const auto read_bytes = static_cast<std::int64_t>(position_ * frame_bytes_);
    const double buffered_seconds = static_cast<double>(info->write_index - read_bytes) /
                                    static_cast<double>(frame_bytes_) / rate_;
    // A monitor sees what its sink plays ahead of time by the sink's latency.
    const auto latency = std::chrono::microseconds(static_cast<std::int64_t>(info->source_usec)) -
                         std::chrono::microseconds(static_cast<std::int64_t>(info->sink_usec));
    return now - std::chrono::microseconds(static_cast<std::int64_t>(age)) - latency -
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(buffered_seconds));
  }

  // Caller holds the loop lock (or is the loop thread). One question at a
  // time: the answer arrives within a round trip.
  void request_timing() {
    if (timing_update_ != nullptr || stream_ == nullptr) return;
    timing_update_ = pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int, void* self) {
          auto* stream = static_cast<PulseStream*>(self);
          pa_operation_unref(std::exchange(stream->timing_update_, nullptr));
        },
        this);
  }

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;  // guarded by the loop lock
  // The rest only on the loop thread.
  std::size_t frame_bytes_ = 1;
  std::uint32_t rate_ = 1;
  std::uint64_t position_ = 0;  // frames read, holes included
  bool lost_ = false;           // a hole since the last packet
  // When frame 0 of the stream was captured, by the count since the last
  // time the server's timing moved it.
  std::optional<std::chrono::steady_clock::time_point> origin_;
  pa_operation* timing_update_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> suspended_at_;
  std::chrono::steady_clock::duration suspended_for_{};  // not yet counted
};

}  // namespace

PulseAudioDeviceLayer::PulseAudioDeviceLayer(PulseAudioIdentity identity)
    : identity_(std::move(identity)), watchers_(std::make_shared<Watchers>()) {}
PulseAudioDeviceLayer::~PulseAudioDeviceLayer() = default;

std::shared_ptr<PulseAudioDeviceLayer::Connection> PulseAudioDeviceLayer::connection() {
  const std::lock_guard lock(mutex_);
  if (!current_ || !current_->ready()) current_ = Connection::open(identity_, watchers_);
  return current_;
}

namespace {

class PulseWatch final : public DeviceWatch {
 public:
  explicit PulseWatch(std::shared_ptr<PulseAudioDeviceLayer::Watchers> watchers)
      : watchers_(std::move(watchers)) {}
  ~PulseWatch() override;
  PulseWatch(const PulseWatch&) = delete;
  PulseWatch& operator=(const PulseWatch&) = delete;

 private:
  std::shared_ptr<PulseAudioDeviceLayer::Watchers> watchers_;
};

PulseWatch::~PulseWatch() {
  watchers_->remove(this);
}

}  // namespace

std::unique_ptr<DeviceWatch> PulseAudioDeviceLayer::watch_devices(std::function<void()> changed) {
  auto watch = std::make_unique<PulseWatch>(watchers_);
  watchers_->add(watch.get(), std::move(changed));
  return watch;
}

std::unique_ptr<AudioDevice> PulseAudioDeviceLayer::default_device(DataFlow flow) {
  std::shared_ptr<Connection> connection = this->connection();
  if (!connection) return nullptr;

  const LoopLock lock(connection->loop());
  pa_context* context = connection->context();

  struct Found {
    Connection* connection;
    bool found = false;
    std::string source;
    StreamConfig config;
    pa_channel_map map{};
    bool is_monitor = false;
  } found{connection.get(), false, {}, {}, {}, false};

  if (flow == DataFlow::Capture) {
    const bool ok = connection->wait_locked(pa_context_get_source_info_by_name(
        context, "@DEFAULT_SOURCE@",
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* f = static_cast<Found*>(data);
          if (eol == 0 && info != nullptr) {
            f->found = true;
            f->source = info->name;
            f->config = {info->sample_spec.rate, info->sample_spec.channels};
            f->map = info->channel_map;
            f->is_monitor = info->monitor_of_sink != kNoIndex;
          }
          f->connection->signal();
        },
        &found));
    // A server without a microphone names a sink's monitor as its default
    // source; recording that would put the speakers into the microphone track.
    if (!ok || !found.found || found.is_monitor) return nullptr;
  } else {
    const bool ok = connection->wait_locked(pa_context_get_sink_info_by_name(
        context, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* f = static_cast<Found*>(data);
          if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
            f->found = true;
            f->source = info->monitor_source_name;
            f->config = {info->sample_spec.rate, info->sample_spec.channels};
            f->map = info->channel_map;
          }
          f->connection->signal();
        },
        &found));
    if (!ok || !found.found) return nullptr;
  }
  return std::make_unique<PulseDevice>(std::move(connection), flow, std::move(found.source),
                                       found.config, found.map);
}

expected<std::unique_ptr<AudioStream>, std::string> PulseAudioDeviceLayer::build_input_stream(
    AudioDevice& device, StreamConfig config, std::unique_ptr<StreamCallbacks> callbacks) {
  const auto* pulse_device = dynamic_cast<const PulseDevice*>(&device);
  if (pulse_device == nullptr) return unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
  auto stream = std::make_unique<PulseStream>(pulse_device->connection(), std::move(callbacks));
  std::optional<pa_buffer_attr> granted;
  {
    const LoopLock lock(pulse_device->connection()->loop());
    if (auto connected = stream->connect_locked(*pulse_device, config); !connected) {
      return unexpected(std::move(connected.error()));
    }
    granted = stream->buffer_attr_locked();
  }
  // Logged outside the loop lock: a slow log must not hold up the loop thread.
  if (granted) {
    log_debug("stream-buffer", "record stream on ", pulse_device->source(), ": fragment ",
              granted->fragsize, " bytes, at most ", granted->maxlength, " bytes buffered");
  }
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace quillmark
