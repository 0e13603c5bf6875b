#pragma once

// The capture thread's body: opens the microphone and the system audio,
// feeds each source's blocks to its spool writer, and tears both down on stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "capture/audio_device_layer.hpp"
#include "capture/block_queue.hpp"
#include "capture/capture_levels.hpp"
#include "capture/spool_writer.hpp"
#include "capture/writer_thread.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Label of a source in the stream-error line.
std::string_view source_label(CaptureSource source) noexcept;

// What a capture that follows the default devices hears from a source's
// stream when it fails.
class StreamEndListener {
 public:
  virtual ~StreamEndListener() = default;
  // The stream of `source` failed; `why` is the layer's text. Runs on the
  // stream's thread, inside the audio system's callback: notes and returns.
  virtual void stream_ended(CaptureSource source, std::string_view why) noexcept = 0;
};

// One source's place on the capture's time base and its queue to the spool
// writer: what a source keeps from one stream to the next when the capture
// follows the default device (a single stream owns it alone otherwise).
// Only one stream's callbacks use it at a time; the capture thread changes
// it only between streams, after dropping one and before building the next
// (the drop is what hands it over from one thread to the other).
struct SourceTrack {
  SourceTrack(BlockSender queue, std::chrono::steady_clock::time_point capture_reference,
              std::uint32_t sample_rate)
      : sender(std::move(queue)),
        reference(capture_reference),
        rate(sample_rate),
        rate_origin(capture_reference) {}

  BlockSender sender;
  std::chrono::steady_clock::time_point reference;  // the capture's
  std::uint32_t rate;                               // of the blocks queued now
  // Where on the time base the current rate's first sample lies, and the
  // samples queued at this rate since (gap zeros included).
  std::chrono::steady_clock::time_point rate_origin;
  std::uint64_t samples_sent = 0;
  // Spool samples that the blocks of earlier rates become.
  std::uint64_t spool_before = 0;
  // How long before its capture time the last packet was placed (negative:
  // after it). A later stream's audio is placed as far before its own, so
  // that the source keeps its place against the other source.
  std::chrono::nanoseconds lag{0};
  // The next packet is the first of a stream that took over from another:
  // the time since the last packet is audio that never came, however short.
  bool stream_begins = false;
  // Null when nobody follows the source: a failed stream then writes the
  // stream-error line, and the source ends with it.
  StreamEndListener* listener = nullptr;

  // Makes room for a new stream at `sample_rate`: a new rate starts where the
  // spool samples of the old one end.
  void begin_stream(std::uint32_t sample_rate);
};

// One source's data and error callbacks, owned by its stream. Mixes each
// packet to mono, merges its peak into the level meter, keeps the source on
// the capture's time base (a lag of more than a tenth of a second behind the
// time its audio was captured is queued as silence before the block), and
// queues the block for the spool writer. A stream that takes over a followed
// source's track goes on where the one before it stopped.
// Runs on the audio thread: no lock, no disk work, one allocation of the
// packet's size per packet, whatever the gap. Nothing it does can throw into
// the audio system: a failure ends the source the way a stream error does,
// with its error line. Destroying it (or that failure) ends the queue.
class SourceContext final : public StreamCallbacks {
 public:
  SourceContext(BlockSender sender, const AudioDeviceLayer& clock,
                std::chrono::steady_clock::time_point reference,
                std::shared_ptr<std::atomic<bool>> stop_requested,
                std::shared_ptr<CaptureLevels> levels, StreamConfig config, CaptureSource source);
  // A stream of a followed source, at the track's rate (see begin_stream).
  SourceContext(std::shared_ptr<SourceTrack> track, const AudioDeviceLayer& clock,
                std::shared_ptr<std::atomic<bool>> stop_requested,
                std::shared_ptr<CaptureLevels> levels, StreamConfig config, CaptureSource source);

  void on_data(std::span<const float> samples, const PacketTiming& timing) noexcept override;
  void on_error(std::string_view text) noexcept override;

  std::uint64_t samples_sent() const noexcept { return track_->samples_sent; }

 private:
  void deliver(std::span<const float> samples, const PacketTiming& timing);
  // Samples of the track's rate from its rate's origin to `at`.
  std::uint64_t samples_since_reference(std::chrono::steady_clock::time_point at) const noexcept;
  void end_source(std::string_view text) noexcept;

  std::shared_ptr<SourceTrack> track_;
  const AudioDeviceLayer& clock_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::shared_ptr<CaptureLevels> levels_;
  std::uint16_t channels_;
  CaptureSource source_;
  bool ended_ = false;
};

// Writes "[audio_capture] {label} stream error: {text}" and a line break to
// standard error in one write, without allocating (a long text is cut).
void write_stream_error_line(CaptureSource source, std::string_view text) noexcept;

// Mean of each frame of `channels` consecutive samples, the last frame taking
// whatever remains; a copy for 0 or 1 channels.
SampleBlock mix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Largest magnitude, skipping NaN, clamped to 1.0; 0 for an empty block.
float block_peak(std::span<const float> mono) noexcept;

// A started source, kept by the capture thread until teardown: its stream
// and its spool writer.
struct StartedSource {
  std::unique_ptr<AudioStream> stream;
  WriterThread writer;

  StartedSource() = default;
  StartedSource(std::unique_ptr<AudioStream> s, WriterThread w)
      : stream(std::move(s)), writer(std::move(w)) {}
  StartedSource(StartedSource&&) noexcept = default;
  StartedSource& operator=(StartedSource&&) = delete;
  StartedSource(const StartedSource&) = delete;
  StartedSource& operator=(const StartedSource&) = delete;
  // Drops the stream first (which ends the queue), then waits for the writer
  // within its bound.
  ~StartedSource() { stream.reset(); }

  bool started() const noexcept { return stream != nullptr; }
};

// Where a capture writes each source, what its writers keep alive for as
// long as they may write there (the recording's claim on its folder), and
// how long the stop waits for them.
struct SpoolPaths {
  std::filesystem::path mic;
  std::filesystem::path system;
  std::shared_ptr<const void> keep_alive;
  SpoolWriterLimits limits;
  std::chrono::steady_clock::duration stop_wait = kWriterWaitBound;
  // Audio each source's queue holds while its disk does not take data.
  std::uint32_t queue_seconds = kQueueBoundSeconds;
};

// Builds and starts a stream on `device` at `config`, then starts its spool
// writer on the source's path in `spools`. On failure: the layer's text, no
// spool file.
expected<StartedSource, std::string> open_source(AudioDeviceLayer& layer, AudioDevice& device,
                                                 StreamConfig config,
                                                 std::shared_ptr<std::atomic<bool>> stop_requested,
                                                 std::chrono::steady_clock::time_point reference,
                                                 std::shared_ptr<CaptureLevels> levels,
                                                 CaptureSource source, const SpoolPaths& spools);

// Sets the stop flag and wakes the capture thread waiting for it.
void request_stop(std::atomic<bool>& stop_requested) noexcept;

// How a capture ended: every spool file complete and closed, or some writer
// still waiting on its disk when the wait's bound ran out (it finishes by
// itself if the disk comes back).
enum class CaptureEnd { Complete, WritersPending };

// The capture thread's body. Returns once `stop_requested` is true (see
// request_stop), both streams are dropped and the spool writers have ended,
// or `spools.stop_wait` after the stop if a disk does not answer. A source
// whose device is missing or fails to open is left out.
CaptureEnd run_capture(AudioDeviceLayer& layer, const SpoolPaths& spools,
                       std::shared_ptr<std::atomic<bool>> stop_requested,
                       std::shared_ptr<CaptureLevels> levels);

}  // namespace quillmark
