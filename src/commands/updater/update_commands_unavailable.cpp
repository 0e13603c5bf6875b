// The update commands of a build that carries no updater.
#include "commands/updater/update_commands.hpp"

namespace quillmark {

CommandOutcome check_for_update(AppContext&) { return unexpected(std::string(kUpdatesUnavailable)); }

CommandOutcome install_update(AppContext&, AudioCaptureState& state) {
  if (state.capture_running_or_unknown()) return unexpected(std::string(kFinishRecordingFirst));
  return unexpected(std::string(kUpdatesUnavailable));
}

}  // namespace quillmark
