/*
 * Replaces parts of the updater's settings and options with values from environment variables; an
 * unset variable leaves what was there.
 */
#include <chrono>
#include <cstdlib>

#include "app/update_build.hpp"

namespace quillmark {

UpdaterSettings updater_settings_for_build(UpdaterSettings built) {
  // The given address becomes the only endpoint, replacing those built in.
  if (const char* endpoint = std::getenv("QUILLMARK_TEST_UPDATE_ENDPOINT"))
    built.endpoints = {endpoint};
  if (const char* key = std::getenv("QUILLMARK_TEST_UPDATER_PUBKEY")) built.public_key = key;
  return built;
}

UpdaterOptions updater_options_for_build() {
  UpdaterOptions options;
  if (const char* seconds = std::getenv("QUILLMARK_TEST_DOWNLOAD_DEADLINE_SECONDS")) {
    options.package_deadline = std::chrono::seconds(std::atoi(seconds));
  }
  return options;
}

}  // namespace quillmark
