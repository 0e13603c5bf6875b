#include "commands/update_commands.hpp"

#include "commands/result_codecs.hpp"
#include "common/log.hpp"
#include "common/page_texts.hpp"

namespace quillmark::updates {

CommandOutcome check_for_update(const CommandServices& services) {
  auto offer = services.updates.check();
  if (!offer) return unexpected(std::move(offer.error()));
  if (!*offer) return std::string("null");
  return encode_update_offer((*offer)->version, (*offer)->current);
}

CommandOutcome install_update(const CommandServices& services) {
  // A recording in progress is never put at risk by an update. The first
  // look comes before anything touches the network; since a recording may
  // start during a long download (or while the system asks for authority),
  // the install looks again right before it replaces or starts anything.
  const auto capture_idle = [&services]() -> expected<void, std::string> {
    if (services.capture_state.capture_running_or_unknown()) {
      return unexpected(std::string(kFinishRecordingFirst));
    }
    return {};
  };
  if (auto idle = capture_idle(); !idle) {
    log_info("update-install-refused", "update install refused: a recording is in progress");
    return unexpected(std::move(idle.error()));
  }
  auto offer = services.updates.check();
  if (!offer) return unexpected(std::move(offer.error()));
  if (!*offer) return unexpected(std::string(kAlreadyLatest));
  if (auto installed = services.updates.install(**offer, capture_idle); !installed) {
    return unexpected(std::move(installed.error()));
  }
  // The restart would end a recording started while the system's installer
  // ran: the new version then waits for the next start.
  if (!capture_idle()) {
    log_info("update-restart", "update installed; no restart while a recording is in progress");
    return unexpected(std::string(kUpdateInstalledFinishRecording));
  }
  log_info("update-restart", "update installed: restarting");
  auto restarted = services.updates.restart();
  if (!restarted)
    log_warning("update-restart-failed", "update restart failed: ", restarted.error());
  return unexpected(restarted
                        ? std::string(kUpdateInstalledRestartByHand)
                        : std::string(kUpdateInstalledRestartFailedPrefix) + restarted.error());
}

}  // namespace quillmark::updates
