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

// The application updater: the platform services it needs, and what it knows
// of the running build. It keeps no state between calls: every call builds a
// fresh session from the settings as they stand.
class Updater final : public UpdateService {
 public:
  Updater(const UpdaterSettings& settings, RunningBuild build, const HttpFetcher& http,
          PackageInstaller& installer, UpdaterOptions options = {})
      : settings_(settings),
        build_(std::move(build)),
        http_(http),
        installer_(installer),
        options_(options) {}

  // Checks the settings and makes a session from them, or says why they are
  // unusable.
  expected<UpdateSession, std::string> build() const;

  expected<std::optional<UpdateOffer>, std::string> check() const override;
  expected<void, std::string> install(const UpdateOffer& offer,
                                      const BeforeCommit& before_commit) const override;
  expected<void, std::string> restart() const override;

 private:
  const UpdaterSettings& settings_;
  RunningBuild build_;
  const HttpFetcher& http_;
  PackageInstaller& installer_;
  UpdaterOptions options_;
};

}  // namespace quillmark
