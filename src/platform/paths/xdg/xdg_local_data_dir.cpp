/*
 * Takes the first usable base folder from the environment, then the password database, and only
 * builds the path: nothing here creates it or checks that it exists.
 */
#include "platform/paths/xdg/xdg_local_data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmark {
namespace {

// The XDG base directory rules: only absolute paths count.
bool usable(const char* value) {
  // An empty value fails the slash test, so it falls through like an unset one.
  return value != nullptr && value[0] == '/';
}

}  // namespace

expected<std::filesystem::path, std::string> XdgLocalDataDir::app_local_data_dir() const {
  std::filesystem::path base;
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); usable(data_home)) {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); usable(home)) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && usable(entry->pw_dir)) {
    // The entry lives in getpwuid's static storage; the path copies the text out.
    base = std::filesystem::path(entry->pw_dir) / ".local" / "share";
  } else {
    return unexpected(std::string(kUnknownPath));
  }
  return base / identifier_;
}

}  // namespace quillmark
