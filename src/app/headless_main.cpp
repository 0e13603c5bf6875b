// quillmark-headless: the application's commands, state and platform services
// without a window, spoken to over standard input and output.
#include <glib.h>

#include <iostream>
#include <memory>

#include "app/app_services.hpp"
#include "app/command_line.hpp"
#include "app/linux_backends.hpp"
#include "app/user_locale.hpp"
#include "commands/command_surface.hpp"
#include "common/file_size_signal.hpp"
#include "config/settings.hpp"
#include "platform/power/logind/logind_sleep_inhibitor.hpp"
#include "platform/shell/headless/headless_host.hpp"

namespace {

constexpr quillmark::ProgramUsage kUsage{
    "quillmark-headless", "usage: quillmark-headless [--help | --version]\n",
    "Serves Quillmark's commands without a window: one JSON request per line on\n"
    "standard input, {\"call\": NAME, \"args\": ANY, \"seq\": ANY}, one JSON answer per\n"
    "line on standard output, {\"seq\":...,\"ok\":RESULT} or {\"seq\":...,\"error\":\"MESSAGE\"}.\n"
    "Recordings live in $XDG_DATA_HOME/<identifier>/recordings. At end of input the\n"
    "host waits for pending update tasks and exits."};

}  // namespace

int main(int argc, char** argv) {
  quillmark::use_user_locale();
  g_set_prgname("quillmark-headless");
  if (const auto answered = quillmark::answer_standard_options(argc, argv, kUsage))
    return *answered;
  quillmark::ignore_file_size_signal();
  std::ios::sync_with_stdio(false);
  // Answers are written and flushed only under the host's lock, from task
  // threads too. A cin tied to cout would flush cout from the reading thread
  // without that lock, racing a task's write and sending its answer twice.
  std::cin.tie(nullptr);
  quillmark::AppServices<quillmark::LinuxBackends> app(quillmark::assemble_settings(), argc, argv);
  // No window, so no GTK application to ask the desktop through: logind
  // keeps the machine awake while it records.
  app.sleep.add("logind",
                std::make_unique<quillmark::LogindSleepInhibitor>(app.settings.product_name));
  // Without a worker: stops and finishes answer in input order, like every
  // inline command.
  quillmark::CommandSurface surface(app.command_services(), app.tasks);
  quillmark::HeadlessHost host(surface, app.tasks, std::cout);
  return host.run(std::cin);
}
