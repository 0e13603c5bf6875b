// One call through the command surface: any name, any argument bytes.
// Input layout: the command name, a NUL byte, then the arguments payload; with
// no NUL the whole input is the name and the page sent no arguments.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "capture/audio_capture_state.hpp"
#include "capture/no_audio_devices.hpp"
#include "capture/sleep_inhibitors.hpp"
#include "commands/command_surface.hpp"
#include "recordings/recordings_root.hpp"
#include "updater/update_service.hpp"

namespace {

class ScratchDataDir final : public quillmark::LocalDataDir {
 public:
  quillmark::expected<std::filesystem::path, std::string> app_local_data_dir() const override {
    return std::filesystem::temp_directory_path() / "quillmark-fuzz";
  }
};

struct World {
  ScratchDataDir data_dir;
  quillmark::RecordingsRoot recordings{data_dir};
  quillmark::AudioCaptureState state;
  quillmark::NoAudioDevices audio;
  quillmark::NoUpdateService updates;
  quillmark::TaskRuntime tasks{1};
  quillmark::RecordingHolds holds;
  quillmark::SleepInhibitors sleep;
  quillmark::CommandSurface surface{{state, holds, recordings, audio, updates, sleep}, tasks};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view name = input.substr(0, split);
  std::optional<std::string_view> args;
  if (split != std::string_view::npos) args = input.substr(split + 1);

  int answers = 0;
  quillmark::Responder responder([&answers](quillmark::BridgeAnswer) { ++answers; });
  const auto dispatch = world.surface.dispatch(name, args, responder);
  world.tasks.wait_idle();
  // Every call is either declined untouched or answered exactly once.
  if (dispatch == quillmark::Dispatch::Declined ? answers != 0 : answers != 1) __builtin_trap();
  return 0;
}
