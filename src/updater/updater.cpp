/*
 * Turns the updater's settings and the facts of the running build into an update session, and
 * forwards checks and installs to it. build() tests the endpoint, the public key and the version
 * in that order and returns the message of the first that fails. check() and install() each build
 * a session of their own, so bad settings surface as an error from either. restart() needs no
 * session.
 */
#include "updater/updater.hpp"

#include "common/page_texts.hpp"
#include "updater/https_url.hpp"

namespace quillmark {

expected<UpdateSession, std::string> Updater::build() const {
  // front() on an empty list is undefined, so this test has to come first.
  if (settings_.endpoints.empty()) return unexpected(std::string(kNoUpdateEndpoint));
  // One endpoint is configured; a list is accepted for the settings' shape,
  // and the first one is the one asked.
  const std::string& endpoint = settings_.endpoints.front();
  if (!is_https_url(endpoint)) {
    return unexpected(std::string(kUpdateEndpointNotHttpsPrefix) + endpoint);
  }
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return unexpected(key.error());
  const auto current = parse_semver(build_.version);
  if (!current) {
    return unexpected("This build's version \"" + build_.version + "\" is not a semantic version.");
  }
  UpdateSessionConfig config{endpoint,     *key,    *current, build_.version, build_.release_time,
                             build_.names, options_};
  return UpdateSession(std::move(config), http_, installer_);
}

expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
  auto session = build();
  if (!session) return unexpected(std::move(session.error()));
  return session->check();
}

expected<void, std::string> Updater::install(const UpdateOffer& offer,
                                             const BeforeCommit& before_commit) const {
  auto session = build();
  if (!session) return unexpected(std::move(session.error()));
  return session->download_and_install(offer, before_commit);
}

expected<void, std::string> Updater::restart() const {
  return installer_.restart();
}

}  // namespace quillmark
