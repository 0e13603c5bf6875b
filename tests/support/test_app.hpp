#pragma once

// A complete command surface over a temporary data folder, for tests that
// call commands the way the bridge does and look at the answers.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "capture/audio_capture_state.hpp"
#include "capture/no_audio_devices.hpp"
#include "commands/byte_array_json.hpp"
#include "commands/command_surface.hpp"
#include "commands/command_table.hpp"
#include "commands/task_runtime.hpp"
#include "config/settings.hpp"
#include "recordings/mixdown_tools.hpp"
#include "recordings/recordings_root.hpp"
#include "support/fake_sleep_inhibitor.hpp"
#include "updater/update_service.hpp"

namespace quillmark::testing {

// A folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("quillmark-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class FixedLocalDataDir final : public LocalDataDir {
 public:
  explicit FixedLocalDataDir(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    if (!dir_) return unexpected(std::string(kUnknownPath));
    return *dir_;
  }

 private:
  std::optional<std::filesystem::path> dir_;
};

// An audio layer a test can point at another one after the surface is built;
// until it does, the machine has no audio devices.
class SwitchableAudio final : public AudioDeviceLayer {
 public:
  void use(AudioDeviceLayer& layer) { target_ = &layer; }

  std::unique_ptr<AudioDevice> default_device(DataFlow flow) override {
    return target_->default_device(flow);
  }
  expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      AudioDevice& device, StreamConfig config,
      std::unique_ptr<StreamCallbacks> callbacks) override {
    return target_->build_input_stream(device, config, std::move(callbacks));
  }
  std::chrono::steady_clock::time_point now() const override { return target_->now(); }

 private:
  NoAudioDevices none_;
  AudioDeviceLayer* target_ = &none_;
};

// The same for the update service: none until a test gives one.
class SwitchableUpdates final : public UpdateService {
 public:
  void use(const UpdateService& service) { target_ = &service; }

  expected<std::optional<UpdateOffer>, std::string> check() const override {
    return target_->check();
  }
  expected<void, std::string> install(const UpdateOffer& offer,
                                      const BeforeCommit& before_commit) const override {
    return target_->install(offer, before_commit);
  }
  expected<void, std::string> restart() const override { return target_->restart(); }

 private:
  NoUpdateService none_;
  const UpdateService* target_ = &none_;
};

struct CallResult {
  std::optional<BridgeAnswer> answer;  // empty when the surface declined the call
  bool declined() const { return !answer.has_value(); }
};

// How a test app runs the long part of stops and finishes.
enum class StagedWork {
  Inline,    // on the calling thread, as the headless host does
  OnWorker,  // on a worker of its own, as the window does
};

// A byte result as the JSON array the headless host would send, so tests can
// compare every answer as text.
inline BridgeAnswer with_bytes_as_json(BridgeAnswer answer) {
  if (!answer.bytes) return answer;
  std::string text;
  const auto read =
      stream_byte_array(*answer.bytes, [&](std::string_view piece) { text += piece; });
  if (!read) return {BridgeAnswer::Kind::Error, "unreadable bytes: " + read.error()};
  return {BridgeAnswer::Kind::Ok, std::move(text)};
}

class TestApp {
 public:
  // `mixdown`: the codecs and canceller stops and finishes may use (none by
  // default, as in a build without their libraries).
  explicit TestApp(std::span<const CommandRow> table = command_table(),
                   StagedWork staged = StagedWork::Inline, MixdownTools mixdown = {})
      : settings_(assemble_settings()),
        data_dir_(temp_.path() / "data" / settings_.identifier),
        recordings_(data_dir_),
        surface_({state_, holds_, recordings_, audio_, updates_, sleep_, mixdown}, tasks_, table,
                 staged == StagedWork::OnWorker ? &worker_ : nullptr) {}

  // Calls a command and waits for its answer, inline or task alike.
  CallResult call(std::string_view name, std::optional<std::string_view> args = std::nullopt) {
    auto answer = call_async(name, args);
    if (!answer) return {};
    return {answer->get()};
  }

  // Calls a command without waiting; nothing when the surface declined it.
  std::optional<std::future<BridgeAnswer>> call_async(
      std::string_view name, std::optional<std::string_view> args = std::nullopt) {
    auto answered = std::make_shared<std::promise<BridgeAnswer>>();
    auto future = answered->get_future();
    Responder responder(
        [answered](BridgeAnswer a) { answered->set_value(with_bytes_as_json(std::move(a))); });
    if (surface_.dispatch(name, args, responder) == Dispatch::Declined) return std::nullopt;
    return future;
  }

  void use_audio(AudioDeviceLayer& layer) { audio_.use(layer); }
  void use_updates(const UpdateService& service) { updates_.use(service); }

  std::filesystem::path data_dir() const { return temp_.path() / "data" / settings_.identifier; }
  AudioCaptureState& state() { return state_; }
  RecordingHolds& holds() { return holds_; }
  FakeSleepInhibitor& sleep() { return sleep_; }
  TaskRuntime& worker() { return worker_; }
  const RecordingsRoot& recordings() const { return recordings_; }
  TaskRuntime& tasks() { return tasks_; }
  CommandSurface& surface() { return surface_; }

 private:
  TempDir temp_;
  Settings settings_;
  FixedLocalDataDir data_dir_;
  RecordingsRoot recordings_;
  AudioCaptureState state_;
  RecordingHolds holds_;
  SwitchableAudio audio_;
  SwitchableUpdates updates_;
  FakeSleepInhibitor sleep_;
  TaskRuntime tasks_;
  TaskRuntime worker_{1};
  CommandSurface surface_;
};

inline bool is_ok(const CallResult& r, std::string_view json) {
  return r.answer && r.answer->kind == BridgeAnswer::Kind::Ok && r.answer->body == json;
}

inline bool is_error(const CallResult& r, std::string_view message) {
  return r.answer && r.answer->kind == BridgeAnswer::Kind::Error && r.answer->body == message;
}

}  // namespace quillmark::testing
