#pragma once

// What the end-to-end update tests change in a test build
// (QUILLMARK_UPDATER_TEST_TRUST, which defines QUILLMARK_HTTP_TEST_TRUST):
// the manifest's address, the release key and the download deadline, read
// from the environment. A release build has none of this code, so nothing
// outside can point it elsewhere.

#include <chrono>
#include <cstdlib>

#include "config/settings.hpp"
#include "updater/updater.hpp"

namespace quillmark {

inline void apply_update_test_overrides([[maybe_unused]] UpdaterSettings& settings) {
#ifdef QUILLMARK_HTTP_TEST_TRUST
  if (const char* endpoint = std::getenv("QUILLMARK_TEST_UPDATE_ENDPOINT")) settings.endpoints = {endpoint};
  if (const char* key = std::getenv("QUILLMARK_TEST_UPDATER_PUBKEY")) settings.public_key = key;
#endif
}

inline UpdaterOptions update_test_options() {
  UpdaterOptions options;
#ifdef QUILLMARK_HTTP_TEST_TRUST
  if (const char* seconds = std::getenv("QUILLMARK_TEST_DOWNLOAD_DEADLINE_SECONDS")) {
    options.package_deadline = std::chrono::seconds(std::atoi(seconds));
  }
#endif
  return options;
}

}  // namespace quillmark
