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
#include <thread>

#include "capture/audio_device_layer.hpp"
#include "capture/block_queue.hpp"
#include "capture/capture_levels.hpp"
#include "common/expected.hpp"

namespace quillmark {

// Label of a source in the stream-error line.
std::string_view source_label(CaptureSource source) noexcept;

// One source's data and error callbacks, owned by its stream. Mixes each
// packet to mono, merges its peak into the level meter, fills a lag of more
// than a tenth of a second with silence so that both sources stay on the
// capture's time base, and queues the block for the spool writer. Runs on the
// audio thread: no lock, no disk work, one allocation per packet (plus one
// for a gap). Destroying it ends the queue.
class SourceContext final : public StreamCallbacks {
 public:
  SourceContext(BlockSender sender, const AudioDeviceLayer& clock,
                std::chrono::steady_clock::time_point reference,
                std::shared_ptr<std::atomic<bool>> stop_requested,
                std::shared_ptr<CaptureLevels> levels, StreamConfig config, CaptureSource source);

  void on_data(std::span<const float> samples) override;
  void on_error(std::string_view text) override;

  std::uint64_t samples_sent() const noexcept { return samples_sent_; }

 private:
  BlockSender sender_;
  const AudioDeviceLayer& clock_;
  std::chrono::steady_clock::time_point reference_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::shared_ptr<CaptureLevels> levels_;
  std::uint64_t samples_sent_ = 0;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  CaptureSource source_;
};

// Mean of each frame of `channels` consecutive samples, the last frame taking
// whatever remains; a copy for 0 or 1 channels.
SampleBlock mix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Largest magnitude, skipping NaN, clamped to 1.0; 0 for an empty block.
float block_peak(std::span<const float> mono) noexcept;

// A started source, kept by the capture thread until teardown. Destroying it
// drops the stream first (which ends the queue), then waits for the spool
// writer to drain it and close the file.
struct StartedSource {
  std::unique_ptr<AudioStream> stream;
  std::thread writer;

  StartedSource() = default;
  StartedSource(std::unique_ptr<AudioStream> s, std::thread w)
      : stream(std::move(s)), writer(std::move(w)) {}
  StartedSource(StartedSource&&) noexcept = default;
  StartedSource& operator=(StartedSource&& other) noexcept;
  StartedSource(const StartedSource&) = delete;
  StartedSource& operator=(const StartedSource&) = delete;
  ~StartedSource() { stop(); }

  bool started() const noexcept { return stream != nullptr; }
  // Drops the stream, then waits for the writer; does nothing when empty.
  void stop();
};

// Builds and starts a stream on `device` at `config`, then starts its spool
// writer on `spool_path`. On failure: the layer's text, no spool file.
expected<StartedSource, std::string> open_source(AudioDeviceLayer& layer, AudioDevice& device,
                                                 StreamConfig config,
                                                 std::shared_ptr<std::atomic<bool>> stop_requested,
                                                 std::chrono::steady_clock::time_point reference,
                                                 std::shared_ptr<CaptureLevels> levels,
                                                 CaptureSource source,
                                                 const std::filesystem::path& spool_path);

// Where a capture writes each source.
struct SpoolPaths {
  std::filesystem::path mic;
  std::filesystem::path system;
};

// The capture thread's body. Returns only after `stop_requested` is true and
// every stream and spool writer it started has ended. A source whose device
// is missing or fails to open is left out.
void run_capture(AudioDeviceLayer& layer, const SpoolPaths& spools,
                 std::shared_ptr<std::atomic<bool>> stop_requested,
                 std::shared_ptr<CaptureLevels> levels);

}  // namespace quillmark
