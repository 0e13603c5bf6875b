#pragma once

// The updater as the Linux executables (the window and the headless host)
// wire it: libcurl for HTTPS and the in-place replacement of the running
// executable. Built into the executables, not the core, because it names
// platform backends.

#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.hpp"
#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/install/linux/self_replace_installer.hpp"
#include "quillmark/release_time.hpp"
#include "updater/updater.hpp"

namespace quillmark {

class LinuxUpdater {
 public:
  LinuxUpdater(const Settings& settings, int argc, char** argv)
      : settings_(settings.updater),
        http_(make_fetcher()),
        installer_(SelfReplaceInstaller::running_executable().value_or(argc > 0 ? argv[0] : ""),
                   std::vector<std::string>(argv, argv + argc)),
        updater_(settings_, settings.version, build::kReleaseTime, http_, installer_) {
#ifdef QUILLMARK_HTTP_TEST_TRUST
    if (const char* endpoint = std::getenv("QUILLMARK_TEST_UPDATE_ENDPOINT")) settings_.endpoints = {endpoint};
    if (const char* key = std::getenv("QUILLMARK_TEST_UPDATER_PUBKEY")) settings_.public_key = key;
#endif
  }

  Updater& updater() { return updater_; }

 private:
  static CurlHttpFetcher make_fetcher() {
#ifdef QUILLMARK_HTTP_TEST_TRUST
    // Test builds only (QUILLMARK_UPDATER_TEST_TRUST): the end-to-end test
    // points this build at its local server, CA and key.
    CurlTestTrust trust;
    if (const char* ca = std::getenv("QUILLMARK_TEST_CA_FILE")) trust.ca_file = ca;
    if (const char* resolve = std::getenv("QUILLMARK_TEST_RESOLVE")) trust.resolve = {resolve};
    return CurlHttpFetcher(std::move(trust));
#else
    return CurlHttpFetcher();
#endif
  }

  UpdaterSettings settings_;
  CurlHttpFetcher http_;
  SelfReplaceInstaller installer_;
  Updater updater_;
};

}  // namespace quillmark
