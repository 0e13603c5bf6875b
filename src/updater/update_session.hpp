#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/update_service.hpp"
#include "common/expected.hpp"
#include "updater/http_fetcher.hpp"
#include "updater/package_installer.hpp"

namespace quillmark {

struct UpdateSessionConfig {
  std::string endpoint;
  MinisignPublicKey public_key;
  SemVer current;
  std::string current_text;
  std::int64_t release_time = 0;
  bool allow_downgrades = false;
};

// One check-and-install conversation with the update server, built by
// Updater::build from valid settings.
class UpdateSession {
 public:
  static constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20U;
  static constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30U;

  UpdateSession(UpdateSessionConfig config, const HttpFetcher& http, PackageInstaller& installer)
      : config_(std::move(config)), http_(&http), installer_(&installer) {}

  // Fetches the manifest: an offer when it names a newer version than the
  // running one, nothing when it does not.
  expected<std::optional<UpdateOffer>, std::string> check() const;

  // Downloads the offered package, verifies it against the public key, and
  // installs it. Nothing is installed unless every check holds.
  expected<void, std::string> download_and_install(const UpdateOffer& offer) const;

  // Starts the installed version; returns only on failure.
  expected<void, std::string> restart() const;

  // The signature checks of download_and_install, on bytes already in hand.
  expected<void, std::string> verify_package(const MinisignSignature& signature,
                                             std::span<const std::uint8_t> package) const;

 private:
  UpdateSessionConfig config_;
  const HttpFetcher* http_;
  PackageInstaller* installer_;
};

}  // namespace quillmark
