#include "commands/update_commands.hpp"

#include "commands/result_codecs.hpp"
#include "common/page_texts.hpp"

namespace quillmark {

CommandOutcome check_update(const CommandServices& services) {
  auto offer = services.updates.check();
  if (!offer) return unexpected(std::move(offer.error()));
  if (!*offer) return std::string("null");
  return encode_update_offer((*offer)->version, (*offer)->current);
}

CommandOutcome install_newest_update(const CommandServices& services) {
  // The one look at the capture state: before anything touches the network,
  // so that a recording in progress is never put at risk by an update.
  if (services.capture_state.capture_running_or_unknown()) {
    return unexpected(std::string(kFinishRecordingFirst));
  }
  auto offer = services.updates.check();
  if (!offer) return unexpected(std::move(offer.error()));
  if (!*offer) return unexpected(std::string(kAlreadyLatest));
  if (auto installed = services.updates.install(**offer); !installed) {
    return unexpected(std::move(installed.error()));
  }
  auto restarted = services.updates.restart();
  return unexpected(restarted ? std::string(kUpdateInstalledRestartByHand)
                              : std::string(kUpdateInstalledRestartFailedPrefix) + restarted.error());
}

}  // namespace quillmark
