#pragma once

// The root install helper's setup as this build makes it. The packaged
// helper links install_helper_release.cpp: the key the app's updater trusts,
// built in, the machine's own package system, and root's authority only.
// The helper the tests start (quillmark-install-helper-test, never packaged)
// links install_helper_test.cpp instead, which takes a test key and a
// scratch package system from the environment: the packaged helper has none
// of that code, so no caller can point it elsewhere.

#include "platform/install/linux/root_install.hpp"

namespace quillmark {

RootInstallSetup install_helper_setup();

// Whether the helper refuses to run without root's authority (the packaged
// one: it was started some other way than through pkexec).
bool install_helper_needs_root();

}  // namespace quillmark
