#pragma once

// A complete command surface over a temporary data folder, for tests that
// call commands the way the bridge does and look at the answers.

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "capture/audio_capture_state.hpp"
#include "capture/no_audio_devices.hpp"
#include "commands/command_surface.hpp"
#include "commands/command_table.hpp"
#include "commands/task_runtime.hpp"
#include "config/settings.hpp"
#include "recordings/recordings_root.hpp"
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
      AudioDevice& device, StreamConfig config, std::unique_ptr<StreamCallbacks> callbacks) override {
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

  expected<std::optional<UpdateOffer>, std::string> check() const override { return target_->check(); }
  expected<void, std::string> install(const UpdateOffer& offer, const BeforeCommit& before_commit) const override {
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

class TestApp {
 public:
  explicit TestApp(std::span<const CommandRow> table = command_table())
      : settings_(assemble_settings()),
        data_dir_(temp_.path() / "data" / settings_.identifier),
        recordings_(data_dir_),
        surface_({state_, recordings_, audio_, updates_}, tasks_, table) {}

  // Calls a command and waits for its answer, inline or task alike.
  CallResult call(std::string_view name, std::optional<std::string_view> args = std::nullopt) {
    std::promise<BridgeAnswer> answered;
    auto future = answered.get_future();
    Responder responder([&answered](BridgeAnswer a) { answered.set_value(std::move(a)); });
    if (surface_.dispatch(name, args, responder) == Dispatch::Declined) return {};
    return {future.get()};
  }

  void use_audio(AudioDeviceLayer& layer) { audio_.use(layer); }
  void use_updates(const UpdateService& service) { updates_.use(service); }

  std::filesystem::path data_dir() const { return temp_.path() / "data" / settings_.identifier; }
  AudioCaptureState& state() { return state_; }
  const RecordingsRoot& recordings() const { return recordings_; }
  TaskRuntime& tasks() { return tasks_; }
  CommandSurface& surface() { return surface_; }

 private:
  TempDir temp_;
  Settings settings_;
  FixedLocalDataDir data_dir_;
  RecordingsRoot recordings_;
  AudioCaptureState state_;
  SwitchableAudio audio_;
  SwitchableUpdates updates_;
  TaskRuntime tasks_;
  CommandSurface surface_;
};

inline bool is_ok(const CallResult& r, std::string_view json) {
  return r.answer && r.answer->kind == BridgeAnswer::Kind::Ok && r.answer->body == json;
}

inline bool is_error(const CallResult& r, std::string_view message) {
  return r.answer && r.answer->kind == BridgeAnswer::Kind::Error && r.answer->body == message;
}

}  // namespace quillmark::testing
