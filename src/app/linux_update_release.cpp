/*
 * Default-constructs both updater backends; no environment variable is consulted here.
 */
#include "app/linux_update_build.hpp"

namespace quillmark {

CurlHttpFetcher update_fetcher_for_build() {
  return CurlHttpFetcher();
}

DpkgSystem dpkg_system_for_build() {
  return DpkgSystem();
}

}  // namespace quillmark
