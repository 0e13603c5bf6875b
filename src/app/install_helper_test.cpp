#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/install_helper_build.hpp"
#include "config/settings.hpp"
#include "quillmark/release_time.hpp"

namespace quillmark {

RootInstallSetup install_helper_setup() {
  const Settings settings = assemble_settings();
  RootInstallSetup setup;
  setup.public_key = settings.updater.public_key;
  if (const char* key = std::getenv("QUILLMARK_TEST_UPDATER_PUBKEY")) setup.public_key = key;
  setup.names = {settings.package_name, settings.product_name};
  setup.release_time = build::kReleaseTime;
  if (const char* root = std::getenv("QUILLMARK_TEST_DPKG_ROOT")) setup.system.root = root;
  setup.private_parent = setup.system.root / "var/cache" / settings.package_name;
  // A test run by another user than root installs into its scratch root
  // with its own authority.
  if (::geteuid() != 0) setup.dpkg_options = {"--force-not-root"};
  return setup;
}

bool install_helper_needs_root() {
  return false;
}

}  // namespace quillmark
