/*
 * Builds the updater's fetcher and package system from environment variables. LinuxUpdater calls
 * both functions while constructing its members, so the variables must be set before then.
 */
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/linux_update_build.hpp"
#include "platform/http/curl/curl_test_trust.hpp"

namespace quillmark {

CurlHttpFetcher update_fetcher_for_build() {
  const char* ca = std::getenv("QUILLMARK_TEST_CA_FILE");
  const char* resolve = std::getenv("QUILLMARK_TEST_RESOLVE");
  return CurlHttpFetcher(std::make_shared<CurlTestTrust>(
      ca != nullptr ? ca : "",
      resolve != nullptr ? std::vector<std::string>{resolve} : std::vector<std::string>{}));
}

DpkgSystem dpkg_system_for_build() {
  // Each variable is independent: one that is unset leaves its member at DpkgSystem's own default.
  DpkgSystem system;
  if (const char* root = std::getenv("QUILLMARK_TEST_DPKG_ROOT")) system.root = root;
  if (const char* runner = std::getenv("QUILLMARK_TEST_PRIVILEGED_RUNNER"))
    system.privileged_runner = {runner};
  if (const char* helper = std::getenv("QUILLMARK_TEST_INSTALL_HELPER"))
    system.install_helper = helper;
  return system;
}

}  // namespace quillmark
