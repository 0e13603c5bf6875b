/*
 * Answers the page's two update commands by building a session from the app's updater and taking
 * it through check, install and restart. A step runs only after the one before it succeeded; the
 * first failure's text becomes the command's error.
 */
#include "commands/updater/update_commands.hpp"

#include "commands/result_codecs.hpp"
#include "commands/updater/updater.hpp"

namespace quillmark {

CommandOutcome check_for_update(AppContext& app) {
  if (app.updater == nullptr) return unexpected(std::string(kUpdatesUnavailable));
  auto session = app.updater->build();
  if (!session) return unexpected(session.error());
  auto offer = session->check();
  if (!offer) return unexpected(offer.error());
  // The outer result holds a failure, the inner one the absence of an offer; absence is a
  // successful answer, sent as the JSON literal null.
  if (!*offer) return std::string("null");
  return encode_update_offer((*offer)->version, (*offer)->current);
}

CommandOutcome install_update(AppContext& app, AudioCaptureState& state) {
  // The one look at the capture state: before anything touches the network,
  // so that a recording in progress is never put at risk by an update.
  if (state.capture_running_or_unknown()) return unexpected(std::string(kFinishRecordingFirst));
  if (app.updater == nullptr) return unexpected(std::string(kUpdatesUnavailable));

  auto session = app.updater->build();
  if (!session) return unexpected(session.error());
  auto offer = session->check();
  if (!offer) return unexpected(offer.error());
  if (!*offer) return unexpected(std::string(kAlreadyLatest));
  if (auto installed = session->download_and_install(**offer); !installed) {
    return unexpected(installed.error());
  }
  // Coming back from here at all means the old process still runs, so both outcomes are reported
  // as errors.
  auto restarted = session->restart();
  return unexpected(restarted ? std::string("The update was installed; restart the application to use it.")
                              : "The update was installed, but the application could not restart: " +
                                    restarted.error());
}

}  // namespace quillmark
