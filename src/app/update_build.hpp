#pragma once

// What the end-to-end update tests may change in a build's updater: the
// manifest's address, the release key and the download deadline. The
// release executables link update_build_release.cpp, which changes nothing.
// The host the update tests build (QUILLMARK_UPDATER_TEST_TRUST) links
// update_build_test.cpp instead, which reads them from the environment: a
// release binary has none of that code, so nothing outside can point it
// elsewhere.

#include "config/settings.hpp"
#include "updater/updater.hpp"

namespace quillmark {

UpdaterSettings updater_settings_for_build(UpdaterSettings built);
UpdaterOptions updater_options_for_build();

}  // namespace quillmark
