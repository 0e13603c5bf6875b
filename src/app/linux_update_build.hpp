#pragma once

// The Linux updater's backends as this build makes them. The release
// executables link linux_update_release.cpp: the system's CA store and the
// machine's own package system. The host the self-update test builds
// (QUILLMARK_UPDATER_TEST_TRUST) links linux_update_test.cpp instead, which
// takes a test CA, the test host's address, a scratch package system, a
// stand-in for pkexec and the test install helper from the environment.

#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/install/linux/dpkg_system.hpp"

namespace quillmark {

CurlHttpFetcher update_fetcher_for_build();
DpkgSystem dpkg_system_for_build();

}  // namespace quillmark
