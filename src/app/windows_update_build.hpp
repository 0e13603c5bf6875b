#pragma once

// The Windows updater's backends as this build makes them. The release
// executables link windows_update_release.cpp: the system's certificate
// store, and the installer runner as it is. The host the Wine update test
// builds (QUILLMARK_UPDATER_TEST_TRUST) links windows_update_test.cpp
// instead, which takes a test CA from the environment and may hold an
// install at the moment the test wants to look at it.

#include <memory>

#include "platform/http/winhttp/winhttp_fetcher.hpp"
#include "updater/package_installer.hpp"

namespace quillmark {

WinHttpFetcher update_fetcher_for_build();
// What installs in place of the runner, or null: the runner itself.
std::unique_ptr<PackageInstaller> installer_for_build(PackageInstaller& runner);

}  // namespace quillmark
