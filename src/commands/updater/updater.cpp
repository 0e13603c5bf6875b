#include "commands/updater/updater.hpp"

#include "commands/updater/https_url.hpp"

namespace quillmark {

expected<UpdateSession, std::string> Updater::build() const {
  if (settings_.endpoints.empty()) return unexpected(std::string("No update endpoint is configured."));
  // One endpoint is configured; a list is accepted for the settings' shape,
  // and the first one is the one asked.
  const std::string& endpoint = settings_.endpoints.front();
  if (!is_https_url(endpoint)) {
    return unexpected("The update endpoint must use https: " + endpoint);
  }
  auto key = parse_minisign_public_key(settings_.public_key);
  if (!key) return unexpected(key.error());
  const auto current = parse_semver(current_version_);
  if (!current) {
    return unexpected("This build's version \"" + current_version_ + "\" is not a semantic version.");
  }
  UpdateSessionConfig config{endpoint, *key, *current, current_version_, release_time_,
                             options_.allow_downgrades};
  return UpdateSession(std::move(config), http_, installer_);
}

}  // namespace quillmark
