/*
 * Supplies a default fetcher and no replacement installer, so the runner itself installs.
 */
#include "app/windows_update_build.hpp"

namespace quillmark {

WinHttpFetcher update_fetcher_for_build() {
  return WinHttpFetcher();
}

std::unique_ptr<PackageInstaller> installer_for_build(PackageInstaller&) {
  return nullptr;
}

}  // namespace quillmark
