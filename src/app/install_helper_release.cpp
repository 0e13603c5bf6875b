#include <string>

#include "app/install_helper_build.hpp"
#include "config/settings.hpp"
#include "quillmark/release_time.hpp"

namespace quillmark {

RootInstallSetup install_helper_setup() {
  const Settings settings = assemble_settings();
  RootInstallSetup setup;
  setup.public_key = settings.updater.public_key;
  setup.names = {settings.package_name, settings.product_name};
  setup.release_time = build::kReleaseTime;
  // Only root enters it (0700): the copy is checked and installed there.
  setup.private_parent = "/var/cache/" + settings.package_name;
  return setup;
}

bool install_helper_needs_root() {
  return true;
}

}  // namespace quillmark
