#include <memory>
#include <string>
#include <vector>

#include "app/linux_update_build.hpp"
#include "platform/http/curl/curl_test_trust.hpp"

namespace quillmark {

// Development builds only: the demo server's own certificate is the one
// authority the update check trusts, as the window trusts it for the demo
// page, so the update buttons reach the demo server's manifest. Installing
// still goes through the machine's own package system.
CurlHttpFetcher update_fetcher_for_build() {
  return CurlHttpFetcher(
      std::make_shared<CurlTestTrust>(QUILLMARK_DEV_CERTIFICATE, std::vector<std::string>{}));
}

DpkgSystem dpkg_system_for_build() {
  return DpkgSystem();
}

}  // namespace quillmark
