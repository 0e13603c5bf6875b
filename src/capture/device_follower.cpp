#include "capture/device_follower.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "capture/block_queue.hpp"
#include "capture/spool_writer.hpp"
#include "capture/writer_thread.hpp"
#include "common/log.hpp"

namespace quillmark {
namespace {

using Clock = std::chrono::steady_clock;

// Wakes the capture thread when the layer or a stream tells of a change.
// Telling only sets a flag under a lock nobody holds for long, so it is safe
// from the layer's own threads and callbacks.
class Wake {
 public:
  void notify() noexcept {
    {
      const std::lock_guard lock(mutex_);
      pending_ = true;
    }
    changed_.notify_one();
  }

  // Waits up to `wait`; true when told of a change meanwhile or before.
  bool wait_for(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return pending_; });
    return std::exchange(pending_, false);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
};

// One source as the follower keeps it. Members are in the order they must
// go when a failure unwinds: the stream first, then the track (which ends
// the queue), then the writer that drains it.
struct Followed {
  Followed(CaptureSource s, DataFlow f, std::filesystem::path path)
      : source(s), flow(f), spool(std::move(path)) {}

  CaptureSource source;
  DataFlow flow;
  std::filesystem::path spool;
  WriterThread writer;
  std::shared_ptr<SourceTrack> track;  // from its first stream on
  std::unique_ptr<AudioStream> stream;
  std::string device_id;    // of the stream, or of the last one
  std::string device_name;  // likewise
  StreamConfig config{};    // likewise
  // Its writer or its audio callback gave up: there is nothing to follow.
  bool done = false;

  // Without a device since then (or since the start); what happened to the
  // device it was on ("device X went away (why)"), and whether that was told
  // yet. Nothing lost for a source that had no device from the start.
  std::optional<Clock::time_point> without_since;
  std::string lost_name;
  std::string loss;
  bool loss_told = false;
  Clock::time_point retry_at{};
  Clock::duration retry_wait{};
  std::string refused_id;  // a default that would not start, told once

  // A failed stream's text, written on its thread before the drop that
  // hands the source back to the capture thread.
  std::array<char, 256> why{};
  std::size_t why_length = 0;
};

std::string display_name(const AudioDevice& device) {
  std::string name = device.name();
  return name.empty() ? std::string("the default device") : name;
}

// What a refusal is told once for: the device's identity, or its name when
// the layer cannot tell.
std::string refusal_key(const AudioDevice& device) {
  std::string id = device.id();
  return id.empty() ? display_name(device) : id;
}

class Follower final : public StreamEndListener {
 public:
  Follower(AudioDeviceLayer& layer, const SpoolPaths& spools,
           std::shared_ptr<std::atomic<bool>> stop_requested, std::shared_ptr<CaptureLevels> levels,
           FollowTiming timing)
      : layer_(layer),
        spools_(spools),
        stop_requested_(std::move(stop_requested)),
        levels_(std::move(levels)),
        timing_(timing),
        recording_(spools.mic.parent_path().filename().string()),
        reference_(layer.now()) {}

  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  CaptureEnd run();

  void stream_ended(CaptureSource source, std::string_view why) noexcept override {
    Followed& s = source == CaptureSource::Microphone ? mic_ : system_;
    s.why_length = std::min(why.size(), s.why.size());
    std::memcpy(s.why.data(), why.data(), s.why_length);
    wake_->notify();
  }

 private:
  std::string_view label(const Followed& s) const { return source_label(s.source); }
  std::atomic<bool>& flag(const Followed& s) {
    return s.source == CaptureSource::Microphone ? levels_->mic : levels_->system;
  }
  SourceHealth& health(const Followed& s) { return levels_->health(s.source); }

  void first_try(Followed& s, Clock::time_point now);
  void lose(Followed& s, Clock::time_point now);
  void follow(Followed& s, Clock::time_point now);
  expected<void, std::string> open_default(Followed& s, AudioDevice& device);
  expected<void, std::string> open(Followed& s, AudioDevice& device, StreamConfig config);
  void went_live(Followed& s);
  void without_device(Followed& s, Clock::time_point now);
  void tell_loss(Followed& s);
  static std::string format_of(const Followed& s);
  static std::string after(const Followed& s, Clock::time_point now);

  AudioDeviceLayer& layer_;
  const SpoolPaths& spools_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::shared_ptr<CaptureLevels> levels_;
  FollowTiming timing_;
  std::string recording_;
  Clock::time_point reference_;
  bool flags_written_ = false;
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  Followed mic_{CaptureSource::Microphone, DataFlow::Capture, spools_.mic};
  Followed system_{CaptureSource::SystemAudio, DataFlow::Render, spools_.system};
};

CaptureEnd Follower::run() {
  // Watched before the first devices are asked for, so that a change while
  // they open is not missed.
  std::unique_ptr<DeviceWatch> watch = layer_.watch_devices([wake = wake_] { wake->notify(); });
  first_try(mic_, Clock::now());
  first_try(system_, Clock::now());
  // Both flags only after both attempts, as without following.
  levels_->mic.store(mic_.stream != nullptr, std::memory_order_release);
  levels_->system.store(system_.stream != nullptr, std::memory_order_release);
  flags_written_ = true;

  auto next_check = Clock::now() + timing_.recheck;
  while (!stop_requested_->load(std::memory_order_acquire)) {
    auto wait = std::min<Clock::duration>(timing_.stop_check, next_check - Clock::now());
    for (const Followed* s : {&mic_, &system_}) {
      if (!s->stream && !s->done) wait = std::min(wait, s->retry_at - Clock::now());
    }
    const bool told = wake_->wait_for(std::max(wait, Clock::duration::zero()));
    if (stop_requested_->load(std::memory_order_acquire)) break;
    const auto now = Clock::now();
    for (Followed* s : {&mic_, &system_}) {
      if (s->stream && (health(*s).ended.load(std::memory_order_acquire) || !s->writer.running())) {
        lose(*s, now);
      }
    }
    const bool recheck = told || now >= next_check;
    for (Followed* s : {&mic_, &system_}) {
      if (!s->done && (recheck || (!s->stream && now >= s->retry_at))) follow(*s, now);
    }
    if (recheck) next_check = Clock::now() + timing_.recheck;
  }

  // Both streams are dropped first, then the tracks let go (which ends the
  // queues), so that both writers drain at once; then each is waited for,
  // up to one deadline.
  watch.reset();
  const auto deadline = Clock::now() + spools_.stop_wait;
  mic_.stream.reset();
  system_.stream.reset();
  mic_.track.reset();
  system_.track.reset();
  const bool mic_done = mic_.writer.finish_by(deadline);
  const bool system_done = system_.writer.finish_by(deadline);
  return mic_done && system_done ? CaptureEnd::Complete : CaptureEnd::WritersPending;
}

// As run_capture tries a source, with the same lines; a source left out is
// asked for again.
void Follower::first_try(Followed& s, Clock::time_point now) {
  s.without_since = now;
  s.retry_wait = timing_.first_retry;
  const std::unique_ptr<AudioDevice> device = layer_.default_device(s.flow);
  if (!device || device->data_flow() != s.flow) {
    log_warning("device-none", "recording ", recording_, ": no ", label(s), " device");
    without_device(s, now);
    return;
  }
  const std::string name = display_name(*device);
  const auto config = device->default_config();
  if (!config) {
    log_warning("source-failed", "recording ", recording_, ": ", label(s), " device ", name,
                " has no format: ", config.error());
    s.refused_id = refusal_key(*device);
    without_device(s, now);
    return;
  }
  if (auto opened = open(s, *device, *config); !opened) {
    log_warning("source-failed", "recording ", recording_, ": ", label(s), " from ", name,
                " could not start: ", opened.error());
    s.refused_id = refusal_key(*device);
    without_device(s, now);
    return;
  }
  s.device_id = device->id();
  s.device_name = name;
  s.without_since.reset();
  log_info("device-chosen", "recording ", recording_, ": ", label(s), " from ", name, ", ",
           format_of(s));
}

// The stream failed, or its writer ended: the source has no device now,
// unless nothing can be written for it any more.
void Follower::lose(Followed& s, Clock::time_point now) {
  s.stream.reset();  // hands the track (and the text of why) back to this thread
  if (!s.track->sender.open()) {
    // Its writer or its callback gave up and said so: nothing to follow.
    s.done = true;
    health(s).ended.store(true, std::memory_order_release);
    return;
  }
  s.lost_name = s.device_name;
  s.loss = "device " + s.device_name + " went away (" +
           (s.why_length > 0 ? std::string(s.why.data(), s.why_length)
                             : std::string("its stream ended")) +
           ")";
  s.without_since = now;
  s.loss_told = false;
  s.retry_at = now;
  s.retry_wait = timing_.first_retry;
}

void Follower::follow(Followed& s, Clock::time_point now) {
  std::unique_ptr<AudioDevice> device = layer_.default_device(s.flow);
  if (device && device->data_flow() != s.flow) device.reset();

  if (s.stream) {
    // Its own device runs on while there is no default, or the same one.
    if (!device) return;
    const std::string id = device->id();
    if (id.empty() || id == s.device_id) return;
    const std::string from = s.device_name;
    s.stream.reset();
    if (!s.track->sender.open()) {
      s.done = true;
      health(s).ended.store(true, std::memory_order_release);
      return;
    }
    const auto opened = open_default(s, *device);
    if (opened) {
      log_info("device-change", "recording ", recording_, ": ", label(s), " moved from ", from,
               " to ", s.device_name, ", the new default, ", format_of(s));
      return;
    }
    s.lost_name = from;
    s.loss = "left " + from + " for the new default " + display_name(*device) +
             ", which could not start (" + opened.error() + ")";
    s.refused_id = refusal_key(*device);
    s.without_since = now;
    s.loss_told = false;
    s.retry_wait = timing_.first_retry;
    without_device(s, now);
    return;
  }

  if (!device) {
    without_device(s, now);
    return;
  }
  if (auto opened = open_default(s, *device); !opened) {
    if (refusal_key(*device) != s.refused_id) {
      log_warning("source-failed", "recording ", recording_, ": ", label(s), " from ",
                  display_name(*device), " could not start: ", opened.error(),
                  "; tried again while it is the default");
      s.refused_id = refusal_key(*device);
    }
    without_device(s, now);
    return;
  }
  if (s.lost_name.empty()) {
    // A source that had no device from the start.
    log_info("device-chosen", "recording ", recording_, ": ", label(s), " from ", s.device_name,
             ", ", format_of(s), ", ", after(s, now));
  } else if (s.loss_told) {
    log_info("device-change", "recording ", recording_, ": ", label(s), " from ", s.device_name,
             ", ", format_of(s), ", ", after(s, now), " (it was on ", s.lost_name, ")");
  } else {
    log_warning("device-change", "recording ", recording_, ": ", label(s), " ", s.loss, "; now on ",
                s.device_name, ", ", format_of(s));
  }
  s.without_since.reset();
  s.lost_name.clear();
  s.loss_told = false;
}

expected<void, std::string> Follower::open_default(Followed& s, AudioDevice& device) {
  const auto config = device.default_config();
  if (!config) return unexpected("it has no format: " + config.error());
  if (auto opened = open(s, device, *config); !opened) return opened;
  s.device_id = device.id();
  s.device_name = display_name(device);
  s.refused_id.clear();
  went_live(s);
  return {};
}

expected<void, std::string> Follower::open(Followed& s, AudioDevice& device, StreamConfig config) {
  std::shared_ptr<SourceTrack> track = s.track;
  std::optional<BlockReceiver> receiver;
  if (track) {
    track->begin_stream(config.sample_rate);
  } else {
    auto [sender, r] =
        make_block_queue(block_queue_limits(config.sample_rate, spools_.queue_seconds));
    track = std::make_shared<SourceTrack>(std::move(sender), reference_, config.sample_rate);
    track->listener = this;
    receiver.emplace(std::move(r));
  }
  s.why_length = 0;
  auto context =
      std::make_unique<SourceContext>(track, layer_, stop_requested_, levels_, config, s.source);
  auto stream = layer_.build_input_stream(device, config, std::move(context));
  if (!stream) return unexpected(std::move(stream.error()));
  if (auto started = (*stream)->start(); !started) return unexpected(std::move(started.error()));
  if (receiver) {
    // A writer thread that cannot be created throws: the stream is dropped
    // on the way out, and the capture thread ends as failed.
    s.writer = start_spool_writer(std::move(*receiver), s.spool, config.sample_rate,
                                  std::string(label(s)), spools_.keep_alive, spools_.limits,
                                  std::shared_ptr<SourceHealth>(levels_, &health(s)));
    s.track = std::move(track);
  }
  s.stream = std::move(*stream);
  s.config = config;
  return {};
}

// The page reads the source as live again; a writer that has meanwhile given
// up keeps it failed.
void Follower::went_live(Followed& s) {
  health(s).ended.store(false, std::memory_order_release);
  if (flags_written_) flag(s).store(true, std::memory_order_release);
  if (!s.track->sender.open()) health(s).ended.store(true, std::memory_order_release);
}

void Follower::without_device(Followed& s, Clock::time_point now) {
  if (flags_written_) health(s).ended.store(true, std::memory_order_release);
  if (!s.lost_name.empty() && !s.loss_told) tell_loss(s);
  s.retry_at = now + s.retry_wait;
  s.retry_wait = std::min<Clock::duration>(s.retry_wait * 2, timing_.recheck);
}

void Follower::tell_loss(Followed& s) {
  log_warning("device-change", "recording ", recording_, ": ", label(s), " ", s.loss, "; no ",
              label(s), " device now, its track is silent until there is one");
  s.loss_told = true;
}

std::string Follower::format_of(const Followed& s) {
  return std::to_string(s.config.sample_rate) + " Hz, " + std::to_string(s.config.channels) +
         " channel(s)";
}

std::string Follower::after(const Followed& s, Clock::time_point now) {
  const double seconds =
      s.without_since ? std::chrono::duration<double>(now - *s.without_since).count() : 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "after %.2f s without a device", seconds);
  return text;
}

}  // namespace

CaptureEnd run_following_capture(AudioDeviceLayer& layer, const SpoolPaths& spools,
                                 std::shared_ptr<std::atomic<bool>> stop_requested,
                                 std::shared_ptr<CaptureLevels> levels, FollowTiming timing) {
  Follower follower(layer, spools, std::move(stop_requested), std::move(levels), timing);
  return follower.run();
}

}  // namespace quillmark
