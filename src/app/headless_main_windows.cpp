// quillmark-headless for Windows: the same commands and state as on Linux,
// over WASAPI and the user's local application-data folder. Updates are not
// part of this build (no Windows build of its signature library is at hand),
// so the update commands answer that they are unavailable.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "capture/audio_capture_state.hpp"
#include "commands/command_surface.hpp"
#include "commands/task_runtime.hpp"
#include "config/settings.hpp"
#include "platform/audio/wasapi/wasapi_device_layer.hpp"
#include "platform/paths/known_folder/known_folder_local_data_dir.hpp"
#include "platform/shell/headless/headless_host.hpp"
#include "recordings/recordings_root.hpp"
#include "updater/update_service.hpp"

int main() {
  // JSON lines end in "\n" on every platform: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::ios::sync_with_stdio(false);
  // Answers are written under the host's lock from several threads; a tied
  // cin would flush cout from the reading thread without it.
  std::cin.tie(nullptr);

  const quillmark::Settings settings = quillmark::assemble_settings();
  const quillmark::KnownFolderLocalDataDir data_dir(settings.identifier);
  const quillmark::RecordingsRoot recordings(data_dir);
  const quillmark::NoUpdateService updates;
  quillmark::AudioCaptureState state;
  quillmark::TaskRuntime tasks;
  quillmark::WasapiOptions options;
#ifdef QUILLMARK_WASAPI_RENDER_STAND_IN
  // Test build only: Wine cannot capture a render endpoint in loopback, so the
  // sink's monitor (a capture endpoint) stands in for it.
  options.render_stand_in_name = QUILLMARK_WASAPI_RENDER_STAND_IN;
#endif
  // Never destroyed: a capture still running when input ends is left to the
  // process exit (it stays on disk as unfinished) and keeps using the layer.
  auto* audio = new quillmark::WasapiDeviceLayer(options);
  quillmark::RecordingHolds holds;
  quillmark::CommandSurface surface({state, holds, recordings, *audio, updates}, tasks);
  quillmark::HeadlessHost host(surface, tasks, std::cout);
  return host.run(std::cin);
}
