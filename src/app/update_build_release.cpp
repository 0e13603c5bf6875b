/*
 * Passes the updater's settings through unchanged and supplies default options.
 */
#include "app/update_build.hpp"

namespace quillmark {

UpdaterSettings updater_settings_for_build(UpdaterSettings built) {
  return built;
}

UpdaterOptions updater_options_for_build() {
  return {};
}

}  // namespace quillmark
