#pragma once

// The window's web-process extensions (web_extension/): modules WebKit loads
// into each of its web processes. WebKit loads every module of the folder it
// is given, so that folder holds ours and nothing else, and nobody but root
// or this user can write it: in a package install, the package's root-owned
// folder; otherwise a fresh private folder, written at each start from the
// copies the executable carries.

#include <sys/stat.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

// A web-process extension module embedded in the executable.
struct WebExtensionModule {
  std::string_view file_name;  // "name.so"
  std::span<const std::uint8_t> image;
};

// The modules this executable's web processes load: the extension set linked
// into it (web_extension_images.cpp.in), the page-bytes extension and the
// navigation guard, and in the window tests' build a module of the tests.
std::span<const WebExtensionModule> web_extension_modules();

// Whether a folder, by its status, may hold modules WebKit loads.
enum class FolderTrust { Trusted, NotAFolder, WrongOwner, OpenToOthers };
// The package's: a real folder of root's that no group or other user can write.
FolderTrust judge_package_folder(const struct stat& st);
// A private one: a real folder of `owner`'s that nobody else may even enter.
FolderTrust judge_private_folder(const struct stat& st, uid_t owner);

// One entry of a folder, as its listing and lstat show it.
struct FolderEntry {
  std::string name;
  mode_t mode;  // type and permissions (st_mode)
  uid_t owner;
  std::uint64_t size;
};

// What in a folder's entries keeps it from serving as the modules' folder:
// anything but exactly one regular file per module, under its name, of its
// size, `owner`'s and writable by nobody else. Empty when nothing does.
std::string foreign_entries(std::span<const FolderEntry> entries,
                            std::span<const WebExtensionModule> modules, uid_t owner);

// The entries of the private folders' parent that are module folders of
// earlier runs (or of earlier builds, which kept theirs under a name made of
// their contents' hash): real folders of `owner`'s, never `own`. Each is
// removed only once its lock can be taken: a running instance holds the lock
// of the folder it uses.
std::vector<std::string> stale_folder_candidates(std::span<const FolderEntry> entries, uid_t owner,
                                                 std::string_view own);

// A private folder of modules in use, locked (an flock on the folder) for as
// long as this lives.
class PrivateModuleFolder {
 public:
  PrivateModuleFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  PrivateModuleFolder(PrivateModuleFolder&& other) noexcept;
  PrivateModuleFolder& operator=(PrivateModuleFolder&& other) noexcept;
  PrivateModuleFolder(const PrivateModuleFolder&) = delete;
  PrivateModuleFolder& operator=(const PrivateModuleFolder&) = delete;
  ~PrivateModuleFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_;
};

// Removes the module folders of earlier runs under `parent` that no running
// instance holds.
void remove_stale_web_extension_folders(const std::filesystem::path& parent);

// Writes the modules into a fresh private folder under `parent` (made, 0700,
// when missing; it must be this user's), once the folders of earlier runs
// are gone. A folder that turns out to hold anything but the modules is not
// used, and another is made in its place.
expected<PrivateModuleFolder, std::string> write_private_web_extensions(
    const std::filesystem::path& parent, std::span<const WebExtensionModule> modules);

// Checks the package's folder: root's from "/" down, with no link on the
// way, holding exactly the modules, each the same as the executable's copy.
expected<void, std::string> check_package_web_extensions(
    const std::filesystem::path& folder, std::span<const WebExtensionModule> modules);

// Where this executable's modules come from.
struct WebExtensionPlaces {
  // Beside an executable that root installed (root's, writable by nobody
  // else): the package's folder. Empty otherwise.
  std::filesystem::path package_folder;
  // Where private folders are made (the app's cache folder).
  std::filesystem::path private_parent;
};
WebExtensionPlaces web_extension_places(std::filesystem::path private_parent);

// Lets the web processes of `context` load the modules; call before the
// context loads anything. A private folder is kept in `held` for the
// context's life. False when there are none to load: large byte answers
// then reach the page through the local origin, and with no navigation
// guard the windows open nothing outside and frames load only what they may
// without it.
bool enable_web_extensions(WebKitWebContext* context, const WebExtensionPlaces& places,
                           std::optional<PrivateModuleFolder>& held);

}  // namespace quillmark
