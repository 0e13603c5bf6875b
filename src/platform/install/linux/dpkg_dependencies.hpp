#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "platform/install/linux/dpkg_system.hpp"

namespace quillmark {

// Whether every package the .deb at `deb` depends on is installed, in a
// version it accepts. `dpkg --install` fetches nothing: a missing dependency
// would leave the new version unpacked but unconfigured, so the update is
// refused before the authorisation prompt instead, naming what is missing.
expected<void, std::string> dpkg_dependencies_met(const DpkgSystem& system,
                                                  const std::filesystem::path& deb);

}  // namespace quillmark
