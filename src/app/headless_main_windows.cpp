// quillmark-headless for Windows: the same commands and state as on Linux,
// over WASAPI and the user's local application-data folder; updates through
// WinHTTP and the downloaded installer.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "app/app_services.hpp"
#include "app/command_line.hpp"
#include "app/user_locale.hpp"
#include "app/windows_backends.hpp"
#include "commands/command_surface.hpp"
#include "common/file_size_signal.hpp"
#include "config/settings.hpp"
#include "platform/power/power_request/power_request_sleep_inhibitor.hpp"
#include "platform/shell/headless/headless_host.hpp"

namespace {

[[maybe_unused]] constexpr quillmark::ProgramUsage kUsage{
    "quillmark-headless", "usage: quillmark-headless [--help | --version]\n",
    "Serves Quillmark's commands without a window: one JSON request per line on\n"
    "standard input, one JSON answer per line on standard output. Recordings live\n"
    "in %LOCALAPPDATA%\\<identifier>\\recordings."};

}  // namespace

int main(int argc, char** argv) {
  quillmark::use_user_locale();
#ifndef QUILLMARK_WASAPI_RENDER_STAND_IN
  // The Wine test build takes options of its own (windows_backends.hpp).
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage))
    return *answered;
#endif
  quillmark::ignore_file_size_signal();
  // JSON lines end in "\n" on every platform: no CR LF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::ios::sync_with_stdio(false);
  // Answers are written under the host's lock from several threads; a tied
  // cin would flush cout from the reading thread without it.
  std::cin.tie(nullptr);

  quillmark::AppServices<quillmark::WindowsBackends> app(quillmark::assemble_settings(), argc,
                                                         argv);
  // The system stays awake while a capture runs.
  app.sleep.add("power request", std::make_unique<quillmark::PowerRequestSleepInhibitor>());
  quillmark::CommandSurface surface(app.command_services(), app.tasks);
  quillmark::HeadlessHost host(surface, app.tasks, std::cout);
  return host.run(std::cin);
}
