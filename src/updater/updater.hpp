#pragma once

#include <cstdint>
#include <string>

#include "common/expected.hpp"
#include "config/settings.hpp"
#include "updater/http_fetcher.hpp"
#include "updater/package_installer.hpp"
#include "updater/update_service.hpp"
#include "updater/update_session.hpp"

namespace quillmark {

// Switches the settings leave at their defaults.
struct UpdaterOptions {
  // Offer any version that differs from the running one, and install
  // packages signed before this build was released.
  bool allow_downgrades = false;
};

// The application updater: the platform services it needs, and what it knows
// of the running build. It keeps no state between calls: every call builds a
// fresh session from the settings as they stand.
class Updater final : public UpdateService {
 public:
  // `release_time` is this build's release time (seconds since the Unix
  // epoch): packages whose signature was made before it are older than the
  // running build and are refused even when the manifest calls them newer.
  Updater(const UpdaterSettings& settings, std::string current_version, std::int64_t release_time,
          const HttpFetcher& http, PackageInstaller& installer, UpdaterOptions options = {})
      : settings_(settings),
        current_version_(std::move(current_version)),
        release_time_(release_time),
        http_(http),
        installer_(installer),
        options_(options) {}

  // Checks the settings and makes a session from them, or says why they are
  // unusable.
  expected<UpdateSession, std::string> build() const;

  expected<std::optional<UpdateOffer>, std::string> check() const override;
  expected<void, std::string> install(const UpdateOffer& offer) const override;
  expected<void, std::string> restart() const override;

 private:
  const UpdaterSettings& settings_;
  std::string current_version_;
  std::int64_t release_time_;
  const HttpFetcher& http_;
  PackageInstaller& installer_;
  UpdaterOptions options_;
};

}  // namespace quillmark
