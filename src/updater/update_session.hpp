#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/expected.hpp"
#include "updater/before_commit.hpp"
#include "updater/http_fetcher.hpp"
#include "updater/minisign.hpp"
#include "updater/package_installer.hpp"
#include "updater/package_kind.hpp"
#include "updater/semver.hpp"
#include "updater/update_service.hpp"

namespace quillmark {

// Switches the settings leave at their defaults, and the time allowed for
// each fetch.
struct UpdaterOptions {
  // Offer any version that differs from the running one, and install
  // packages signed before this build was released.
  bool allow_downgrades = false;
  // Generous for slow connections, yet finite: a server that trickles a
  // byte now and then never trips the stall limit.
  std::chrono::seconds manifest_deadline{std::chrono::minutes(2)};
  std::chrono::seconds package_deadline{std::chrono::minutes(60)};
};

// What the updater knows of the running build.
struct RunningBuild {
  std::string version;  // "0.6.2"
  // Seconds since the Unix epoch: packages signed before it are older than
  // this build. Unknown when the build was made without one; such a build
  // installs no update, since it cannot tell older from newer.
  std::optional<std::int64_t> release_time;
  ReleaseNames names;
};

struct UpdateSessionConfig {
  std::string endpoint;
  MinisignPublicKey public_key;
  SemVer current;
  std::string current_text;
  std::optional<std::int64_t> release_time;
  ReleaseNames names;
  UpdaterOptions options;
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

  // Downloads the offered package for this installation's kind, verifies it
  // against the public key, the version and platform it was signed for and
  // its content, and installs it. Nothing is installed unless every check
  // holds; what can be refused before the download is refused before it.
  expected<void, std::string> download_and_install(const UpdateOffer& offer,
                                                   const BeforeCommit& before_commit) const;

  // Starts the installed version; returns only on failure.
  expected<void, std::string> restart() const;

 private:
  // The steps of check() and download_and_install(), which log what they end in.
  expected<std::optional<UpdateOffer>, std::string> check_manifest() const;
  expected<void, std::string> download_verify_install(const UpdateOffer& offer,
                                                      const BeforeCommit& before_commit) const;
  // What the signed trusted comment says: the release file name and the
  // signing time. Needs no package bytes.
  expected<void, std::string> check_signed_release(const MinisignSignature& signature,
                                                   std::string_view file_name) const;
  // Every check on a package on disk: the signature over it, what the
  // trusted comment says, and its content.
  expected<void, std::string> verify_package(const MinisignSignature& signature, PackageKind kind,
                                             std::string_view file_name,
                                             const PackageFile& package) const;
  // The checks after a download whose signature was checked on the way.
  expected<void, std::string> verify_downloaded(MinisignStreamCheck& check,
                                                const MinisignSignature& signature,
                                                PackageKind kind, std::string_view file_name,
                                                const PackageFile& package) const;

  UpdateSessionConfig config_;
  const HttpFetcher* http_;
  PackageInstaller* installer_;
};

}  // namespace quillmark
