#pragma once

#include <optional>
#include <string>

#include "common/expected.hpp"
#include "common/page_texts.hpp"
#include "updater/before_commit.hpp"

namespace quillmark {

// A newer release the update server offers.
struct UpdateOffer {
  std::string version;    // as the manifest wrote it
  std::string current;    // the running version
  std::string url;        // empty when this installation cannot take updates
  std::string signature;  // likewise
};

// The updates as the commands reach them. Every build has one: a build that
// cannot update says so through NoUpdateService.
class UpdateService {
 public:
  virtual ~UpdateService() = default;

  // An offer when the server names a newer version than the running one,
  // nothing when it does not.
  virtual expected<std::optional<UpdateOffer>, std::string> check() const = 0;

  // Downloads the offered package, verifies it and installs it, asking
  // `before_commit` right before anything is replaced or started. Nothing is
  // installed unless every check holds.
  virtual expected<void, std::string> install(const UpdateOffer& offer,
                                              const BeforeCommit& before_commit) const = 0;

  // Starts the installed version in place of this process; returns only on
  // failure.
  virtual expected<void, std::string> restart() const = 0;
};

class NoUpdateService final : public UpdateService {
 public:
  expected<std::optional<UpdateOffer>, std::string> check() const override { return unavailable(); }
  expected<void, std::string> install(const UpdateOffer&, const BeforeCommit&) const override {
    return unavailable();
  }
  expected<void, std::string> restart() const override { return unavailable(); }

 private:
  static unexpected<std::string> unavailable() {
    return unexpected(std::string(kUpdatesUnavailable));
  }
};

}  // namespace quillmark
