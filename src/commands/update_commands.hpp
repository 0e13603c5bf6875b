#pragma once

#include "commands/command_services.hpp"
#include "commands/command_table.hpp"

namespace quillmark::updates {

// The update check: the offer as JSON, or null when nothing newer exists.
CommandOutcome check_for_update(const CommandServices& services);

// The update install: refuses while a capture runs (or its state is
// unknown), before the download and again right before anything is replaced
// or started; else downloads, verifies and installs a newer release and
// restarts into it. Returns only with a message: on success the process is
// replaced.
CommandOutcome install_update(const CommandServices& services);

}  // namespace quillmark::updates
