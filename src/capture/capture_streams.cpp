#include "capture/capture_streams.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "audio_dsp/sinc_parameters.hpp"
#include "capture/spool_writer.hpp"
#include "common/log.hpp"

namespace quillmark {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Truncation toward zero, saturating at both ends (NaN counts as 0).
std::uint64_t to_sample_count(double value) noexcept {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The source started, or an empty one when it could not be (left out silently).
StartedSource try_source(AudioDeviceLayer& layer, DataFlow flow,
                         const std::shared_ptr<std::atomic<bool>>& stop_requested,
                         std::chrono::steady_clock::time_point reference,
                         const std::shared_ptr<CaptureLevels>& levels, CaptureSource source,
                         const SpoolPaths& spools) {
  const std::string_view label = source_label(source);
  const std::string recording = spools.mic.parent_path().filename().string();
  const std::unique_ptr<AudioDevice> device = layer.default_device(flow);
  if (!device || device->data_flow() != flow) {
    log_warning("device-none", "recording ", recording, ": no ", label, " device");
    return {};
  }
  std::string name = device->name();
  if (name.empty()) name = "the default device";
  const auto config = device->default_config();
  if (!config) {
    log_warning("source-failed", "recording ", recording, ": ", label, " device ", name,
                " has no format: ", config.error());
    return {};
  }
  auto started =
      open_source(layer, *device, *config, stop_requested, reference, levels, source, spools);
  if (!started) {
    log_warning("source-failed", "recording ", recording, ": ", label, " from ", name,
                " could not start: ", started.error());
    return {};
  }
  log_info("device-chosen", "recording ", recording, ": ", label, " from ", name, ", ",
           config->sample_rate, " Hz, ", config->channels, " channel(s)");
  return std::move(*started);
}

}  // namespace

std::string_view source_label(CaptureSource source) noexcept {
  return source == CaptureSource::Microphone ? "mic" : "loopback";
}

SampleBlock mix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels <= 1) return SampleBlock(samples.begin(), samples.end());
  const std::size_t c = channels;
  SampleBlock mono((samples.size() + c - 1) / c);
  for (std::size_t frame = 0; frame < mono.size(); ++frame) {
    const std::size_t begin = frame * c;
    const std::size_t end = std::min(begin + c, samples.size());
    float sum = 0.0F;
    for (std::size_t i = begin; i < end; ++i) sum += samples[i];
    mono[frame] = sum / static_cast<float>(end - begin);
  }
  return mono;
}

float block_peak(std::span<const float> mono) noexcept {
  float peak = 0.0F;
  for (const float sample : mono) {
    const float magnitude = std::fabs(sample);
    if (magnitude > peak) peak = magnitude;  // false for NaN, which is skipped
  }
  return std::min(peak, 1.0F);
}

void SourceTrack::begin_stream(std::uint32_t sample_rate) {
  stream_begins = true;
  if (sample_rate == rate) return;
  spool_before += spool_samples_for(rate, samples_sent);
  // A spool sample lasts 62,500 ns exactly: the new rate's origin is the
  // exact end of the old rate's spool samples.
  constexpr std::uint64_t kSpoolSampleNs = 1'000'000'000 / kSpoolSampleRate;
  rate_origin = reference +
                std::chrono::nanoseconds(static_cast<std::int64_t>(spool_before * kSpoolSampleNs));
  samples_sent = 0;
  sender.change_rate(rate, sample_rate);
  rate = sample_rate;
}

SourceContext::SourceContext(BlockSender sender, const AudioDeviceLayer& clock,
                             std::chrono::steady_clock::time_point reference,
                             std::shared_ptr<std::atomic<bool>> stop_requested,
                             std::shared_ptr<CaptureLevels> levels, StreamConfig config,
                             CaptureSource source)
    : SourceContext(std::make_shared<SourceTrack>(std::move(sender), reference, config.sample_rate),
                    clock, std::move(stop_requested), std::move(levels), config, source) {}

SourceContext::SourceContext(std::shared_ptr<SourceTrack> track, const AudioDeviceLayer& clock,
                             std::shared_ptr<std::atomic<bool>> stop_requested,
                             std::shared_ptr<CaptureLevels> levels, StreamConfig config,
                             CaptureSource source)
    : track_(std::move(track)),
      clock_(clock),
      stop_requested_(std::move(stop_requested)),
      levels_(std::move(levels)),
      channels_(config.channels),
      source_(source) {}

void SourceContext::on_data(std::span<const float> samples, const PacketTiming& timing) noexcept {
  // Audio that arrives after stop belongs to no recording.
  if (ended_ || stop_requested_->load(std::memory_order_acquire)) return;
  if (!samples.empty()) levels_->health(source_).delivered.store(true, std::memory_order_relaxed);
  // Out of memory is what an audio callback can run into; its line carries
  // the system's words for it.
  try {
    deliver(samples, timing);
  } catch (const std::bad_alloc&) {
    end_source("Cannot allocate memory");
  } catch (const std::exception& failure) {
    end_source(failure.what());
  } catch (...) {
    end_source("Unknown error");
  }
}

std::uint64_t SourceContext::samples_since_reference(
    std::chrono::steady_clock::time_point at) const noexcept {
  const std::chrono::duration<double> elapsed = at - track_->rate_origin;
  return to_sample_count(static_cast<double>(track_->rate) * elapsed.count());
}

void SourceContext::deliver(std::span<const float> samples, const PacketTiming& timing) {
  SampleBlock mono = mix_to_mono(samples, channels_);
  const std::uint64_t m = mono.size();
  merge_peak(levels_->level_cell(source_), block_peak(mono));

  // Keep the source on the capture's time base by when its audio was
  // captured, not when it happened to arrive: a packet held up on the way
  // (the audio system keeps the samples meanwhile) follows the samples before
  // it, and only audio the device never delivered (a device gone quiet, an
  // overrun, a reported discontinuity) leaves a lag. A lag of more than a
  // tenth of a second of the source's own samples becomes silence before
  // this block; less is timing jitter and left alone, unless the stream says
  // audio was lost there. A source running ahead is left alone. A stream that
  // cannot say when it captured counts each packet as captured just before
  // it arrived.
  SourceTrack& track = *track_;
  const std::uint32_t rate = track.rate;
  std::uint64_t start = 0;
  std::uint64_t tolerance = rate / 10;
  if (timing.captured) {
    start = samples_since_reference(*timing.captured);
    if (timing.discontinuity) tolerance = 0;
  } else {
    const std::uint64_t end = samples_since_reference(clock_.now());
    start = end > m ? end - m : 0;
  }
  std::uint64_t silence = 0;
  if (track.stream_begins) {
    // A stream that took over: the time since the last one is missing
    // audio, and this packet goes where the last one's lag puts it.
    track.stream_begins = false;
    const auto lag = static_cast<double>(track.lag.count()) * 1e-9 * rate;
    const std::uint64_t wanted = lag >= 0 ? start - std::min(start, to_sample_count(lag))
                                          : saturating_add(start, to_sample_count(-lag));
    if (wanted > track.samples_sent) silence = wanted - track.samples_sent;
  } else if (start > saturating_add(track.samples_sent, tolerance)) {
    silence = start - track.samples_sent;
  }
  const std::uint64_t placed = saturating_add(track.samples_sent, silence);
  track.lag = std::chrono::nanoseconds(static_cast<std::int64_t>(
      (static_cast<double>(start) - static_cast<double>(placed)) * 1e9 / rate));
  track.samples_sent = saturating_add(placed, m);

  // Dropped silently when the writer has ended; over the queue's bound the
  // block is counted and becomes silence, which the writer reports.
  track.sender.send(std::move(mono), silence);
}

void SourceContext::on_error(std::string_view text) noexcept {
  if (ended_) return;  // this source has ended already, with its line
  levels_->health(source_).ended.store(true, std::memory_order_release);
  // A followed source goes on on another stream: its follower says what
  // happened, in the log rather than as an error.
  if (track_->listener != nullptr) {
    track_->listener->stream_ended(source_, text);
    return;
  }
  write_stream_error_line(source_, text);
  // Once in a source's life, and the stream is dead: a slow log costs this
  // thread nothing it still has to deliver on time.
  log_warning("source-error", source_label(source_), " source ended: ", text);
}

// Like a stream error: one line, and nothing more from this source. The
// queue ends now, so the writer finishes the file.
void SourceContext::end_source(std::string_view text) noexcept {
  ended_ = true;
  levels_->health(source_).ended.store(true, std::memory_order_release);
  write_stream_error_line(source_, text);
  track_->sender.release();
  log_warning("source-error", source_label(source_), " source ended: ", text);
}

void write_stream_error_line(CaptureSource source, std::string_view text) noexcept {
  char line[1024];
  std::size_t used = 0;
  for (const std::string_view part : {std::string_view("[audio_capture] "), source_label(source),
                                      std::string_view(" stream error: "), text}) {
    const std::size_t n = std::min(part.size(), sizeof line - 1 - used);
    std::memcpy(line + used, part.data(), n);
    used += n;
  }
  line[used++] = '\n';
  // One write, so that the line never interleaves with the other source's.
  std::fwrite(line, 1, used, stderr);
  std::fflush(stderr);
}

expected<StartedSource, std::string> open_source(AudioDeviceLayer& layer, AudioDevice& device,
                                                 StreamConfig config,
                                                 std::shared_ptr<std::atomic<bool>> stop_requested,
                                                 std::chrono::steady_clock::time_point reference,
                                                 std::shared_ptr<CaptureLevels> levels,
                                                 CaptureSource source, const SpoolPaths& spools) {
  auto [sender, receiver] =
      make_block_queue(block_queue_limits(config.sample_rate, spools.queue_seconds));
  std::shared_ptr<SourceHealth> health(levels, &levels->health(source));
  auto context =
      std::make_unique<SourceContext>(std::move(sender), layer, reference,
                                      std::move(stop_requested), std::move(levels), config, source);
  auto stream = layer.build_input_stream(device, config, std::move(context));
  if (!stream) return unexpected(std::move(stream.error()));
  if (auto started = (*stream)->start(); !started) {
    return unexpected(std::move(started.error()));  // the built stream is dropped on the way out
  }
  // A writer thread that cannot be created throws: the stream is dropped on
  // the way out, and the capture thread ends as failed.
  WriterThread writer = start_spool_writer(
      std::move(receiver), source == CaptureSource::Microphone ? spools.mic : spools.system,
      config.sample_rate, std::string(source_label(source)), spools.keep_alive, spools.limits,
      std::move(health));
  return StartedSource(std::move(*stream), std::move(writer));
}

void request_stop(std::atomic<bool>& stop_requested) noexcept {
  stop_requested.store(true, std::memory_order_release);
  stop_requested.notify_all();
}

CaptureEnd run_capture(AudioDeviceLayer& layer, const SpoolPaths& spools,
                       std::shared_ptr<std::atomic<bool>> stop_requested,
                       std::shared_ptr<CaptureLevels> levels) {
  const auto reference = layer.now();
  StartedSource mic = try_source(layer, DataFlow::Capture, stop_requested, reference, levels,
                                 CaptureSource::Microphone, spools);
  StartedSource system = try_source(layer, DataFlow::Render, stop_requested, reference, levels,
                                    CaptureSource::SystemAudio, spools);
  // Both flags only after both attempts, so the page never sees one source
  // live while the other is still being tried.
  levels->mic.store(mic.started(), std::memory_order_release);
  levels->system.store(system.started(), std::memory_order_release);

  // Asleep until stop: a capture runs for hours, and polling would wake this
  // thread for nothing many times a second.
  while (!stop_requested->load(std::memory_order_acquire)) {
    stop_requested->wait(false, std::memory_order_acquire);
  }

  // Both streams are dropped first (which ends their queues), so that both
  // writers drain at once; then each is waited for, up to one deadline.
  const auto deadline = std::chrono::steady_clock::now() + spools.stop_wait;
  mic.stream.reset();
  system.stream.reset();
  const bool mic_done = mic.writer.finish_by(deadline);
  const bool system_done = system.writer.finish_by(deadline);
  return mic_done && system_done ? CaptureEnd::Complete : CaptureEnd::WritersPending;
}

}  // namespace quillmark
