/*
 * Finds or makes the folder that WebKit loads web-process modules from. A package's folder is used
 * when root alone can change each step of its path and its files match the images built into the
 * executable; otherwise the images are written to a fresh private folder. Files and folders are
 * mostly opened relative to an already opened folder, so what was checked is what gets used. A
 * private folder stays locked through the descriptor its owner holds, and that lock is what tells
 * a later start to leave it alone while removing stale ones.
 */
#include "platform/shell/webkitgtk/web_extensions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/log.hpp"
#include "platform/shell/webkitgtk/fd_writes.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// A private folder is "web-extensions-" and mkdtemp's six characters; an
// earlier build's was "web-process-extension-" and 16 hex digits.
constexpr std::string_view kRunPrefix = "web-extensions-";
constexpr std::size_t kRunSuffix = 6;
constexpr std::string_view kBuildPrefix = "web-process-extension-";
constexpr std::size_t kBuildSuffix = 16;
constexpr int kAttempts = 3;

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Owns one descriptor and closes it once. A negative value means empty, and a move leaves -1
// behind, so two objects never close the same number. Declaring the moves also rules out copies.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it; from then on the caller must close it.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder opened as itself: a link in its place is not followed.
Fd open_folder(int at, const char* name) {
  return Fd(openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The length is compared first, so the step past the prefix stays within the name. A private
// folder's name is 15 + 6 = 21 characters long. The suffix may be any ASCII letters or digits, for
// the older 16-digit form too.
bool names_with(std::string_view name, std::string_view prefix, std::size_t suffix) {
  return name.size() == prefix.size() + suffix && name.starts_with(prefix) &&
         std::all_of(
             name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
             });
}

// The entries of an open folder, links and all, as they are (none followed).
expected<std::vector<FolderEntry>, int> list_folder(int folder) {
  // closedir() closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open. A lock taken with flock() survives this, as it lasts until the last
  // duplicate is closed.
  const int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return unexpected(errno);
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    close(own);
    return unexpected(error);
  }
  // The duplicate shares its read position with the caller's descriptor; without the rewind, a
  // second listing of the same folder would start where the first ended.
  rewinddir(dir);
  std::vector<FolderEntry> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that cannot be examined is left out of the list instead of failing the whole
    // listing.
    if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    entries.push_back(
        {std::string(name), st.st_mode, st.st_uid, static_cast<std::uint64_t>(st.st_size)});
  }
  closedir(dir);
  return entries;
}

std::string trust_text(FolderTrust trust) {
  switch (trust) {
    case FolderTrust::Trusted:
      return "trusted";
    case FolderTrust::NotAFolder:
      return "not a folder";
    case FolderTrust::WrongOwner:
      return "owned by someone else";
    case FolderTrust::OpenToOthers:
      return "open to other users";
  }
  return "unknown";
}

// Compares a file's full contents with the image. A link in the file's place fails to open and
// counts as a mismatch.
bool holds_image(int folder, const char* name, std::span<const std::uint8_t> image) {
  const Fd file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return false;
  // One byte more than the image, to notice a longer file: for a 100-byte image, a 150-byte file
  // fills all 101 bytes, and 101 is not 100.
  std::vector<std::uint8_t> bytes(image.size() + 1);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done == image.size() && std::equal(image.begin(), image.end(), bytes.begin());
}

// Removes what a stale folder holds, then the folder. Its subfolders are
// not ours to walk into: a folder left with one stays.
void remove_folder(int parent, const std::string& name, int folder) {
  // Failures are ignored throughout: whatever cannot be removed stays, and the final removal then
  // fails because the folder is not empty. Unlinking a link removes the link, not its target.
  if (const auto entries = list_folder(folder)) {
    for (const FolderEntry& entry : *entries) {
      if (!S_ISDIR(entry.mode)) unlinkat(folder, entry.name.c_str(), 0);
    }
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Works through folders with a private folder's name that belong to this user. The lock taken on
// each is held while its contents are removed and goes when the descriptor closes at the end of
// the round.
void remove_stale_folders(int parent) {
  const auto entries = list_folder(parent);
  if (!entries) return;
  for (const std::string& name : stale_folder_candidates(*entries, geteuid(), "")) {
    const Fd folder = open_folder(parent, name.c_str());
    struct stat st {};
    // The listing may be out of date by now, so the owner is checked again on the folder actually
    // opened.
    if (!folder || fstat(folder.get(), &st) != 0 || st.st_uid != geteuid()) continue;
    // Held: a running instance still loads its modules from there.
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    remove_folder(parent, name, folder.get());
  }
}

// The private folders' parent, opened: this user's, and closed to others
// (it is the app's cache folder, which holds the web view's cache too).
expected<Fd, std::string> open_parent(const fs::path& parent) {
  // A parent that already exists is no error here; only its last path component is refused if it
  // is a link.
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return unexpected(parent.string() + ": " + ec.message());
  Fd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0)
    return unexpected(parent.string() + ": " + system_error_text(errno));
  const FolderTrust trust = judge_private_folder(st, geteuid());
  // This verdict comes only after the type and owner have passed, so the folder is this user's and
  // its mode can be tightened: 0755 becomes 0700. If that fails, the folder is refused below.
  if (trust == FolderTrust::OpenToOthers && fchmod(fd.get(), S_IRWXU) == 0) return fd;
  if (trust != FolderTrust::Trusted)
    return unexpected(parent.string() + " is " + trust_text(trust));
  return fd;
}

// One attempt at a fresh folder: made, locked, checked as opened, filled,
// and checked again. The reason it is not used otherwise.
expected<PrivateModuleFolder, std::string> try_private_folder(
    const fs::path& parent, int parent_fd, std::span<const WebExtensionModule> modules) {
  // mkdtemp() replaces the six X's in place and creates the folder with mode 0700, so the string
  // holds the real path afterwards.
  std::string made = (parent / (std::string(kRunPrefix) + std::string(kRunSuffix, 'X'))).string();
  if (mkdtemp(made.data()) == nullptr) return unexpected(made + ": " + system_error_text(errno));
  const std::string name = fs::path(made).filename().string();
  // Opened by name below the parent that was checked, not by the full path, which could lead
  // elsewhere by now.
  Fd folder = open_folder(parent_fd, name.c_str());
  if (!folder) return unexpected(made + ": " + system_error_text(errno));
  // Another start removing stale folders may have taken it between mkdtemp
  // and here: then it is theirs to remove.
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return unexpected(made + " was taken");
  struct stat st {};
  if (fstat(folder.get(), &st) != 0) return unexpected(made + ": " + system_error_text(errno));
  // Judged through the descriptor, so the verdict is about the folder that the files are then
  // written into.
  if (const FolderTrust trust = judge_private_folder(st, geteuid()); trust != FolderTrust::Trusted)
    return unexpected(made + " is " + trust_text(trust));
  for (const WebExtensionModule& module : modules) {
    const std::string file(module.file_name);
    // O_EXCL makes the open fail if anything already has the name, a link included, so no existing
    // file is written over.
    const Fd out(openat(folder.get(), file.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!out || !write_all(out.get(), module.image))
      return unexpected(made + "/" + file + ": " + system_error_text(errno != 0 ? errno : EIO));
  }
  // Listed only after all modules are written, so that the check sees extra entries as well as
  // missing or short files.
  const auto entries = list_folder(folder.get());
  if (!entries) return unexpected(made + ": " + system_error_text(entries.error()));
  if (std::string foreign = foreign_entries(*entries, modules, geteuid()); !foreign.empty())
    return unexpected(made + " holds " + foreign);
  // Still the folder under its name, not removed or replaced meanwhile.
  struct stat named {};
  // Device and inode together identify a folder. WebKit is given the path, not the descriptor, so
  // the path must still lead to the folder that was filled.
  if (fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino)
    return unexpected(made + " was moved or removed");
  // The locked descriptor passes to the result, which keeps the lock for as long as it lives. On
  // the failing returns above, the descriptor closes and the lock goes with it.
  return PrivateModuleFolder(made, folder.release());
}

}  // namespace

// Others may read a package's folder but not write to it: root's 0755 passes, 0775 is
// OpenToOthers. The first failed test decides the verdict, so a folder of another owner is
// WrongOwner whatever its mode.
FolderTrust judge_package_folder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return FolderTrust::NotAFolder;
  if (st.st_uid != 0) return FolderTrust::WrongOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FolderTrust::OpenToOthers;
  return FolderTrust::Trusted;
}

// Stricter than the package's rule: any permission for group or others counts, so even 0750 is
// OpenToOthers while 0700 passes. The owner's own bits are not looked at.
FolderTrust judge_private_folder(const struct stat& st, uid_t owner) {
  if (!S_ISDIR(st.st_mode)) return FolderTrust::NotAFolder;
  if (st.st_uid != owner) return FolderTrust::WrongOwner;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return FolderTrust::OpenToOthers;
  return FolderTrust::Trusted;
}

// Returns an empty text when the folder holds exactly the modules, each a plain file of the right
// owner, mode and size. Otherwise it lists the differences, one per entry at most: with modules
// a.so and b.so, a folder of a good a.so and a stray x gives "x", which is not ours, no "b.so".
// Contents are not compared here.
std::string foreign_entries(std::span<const FolderEntry> entries,
                            std::span<const WebExtensionModule> modules, uid_t owner) {
  std::string found;
  const auto add = [&](const std::string& what) { found += (found.empty() ? "" : ", ") + what; };
  for (const FolderEntry& entry : entries) {
    const auto module = std::find_if(modules.begin(), modules.end(),
                                     [&](const auto& m) { return m.file_name == entry.name; });
    if (module == modules.end()) {
      // This name can be anything found on disk, so it goes through loggable_text(); the names in
      // the branches below equal a module's own.
      add("\"" + loggable_text(entry.name) + "\", which is not ours");
    } else if (!S_ISREG(entry.mode)) {
      add("\"" + entry.name + "\", which is not a plain file");
    } else if (entry.owner != owner) {
      add("\"" + entry.name + "\", owned by someone else");
    } else if ((entry.mode & (S_IWGRP | S_IWOTH)) != 0) {
      add("\"" + entry.name + "\", which others may write");
    } else if (entry.size != module->image.size()) {
      add("\"" + entry.name + "\", of another size");
    }
  }
  // The first pass sees only what is there, so a second one looks for modules with no entry.
  for (const WebExtensionModule& module : modules) {
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const FolderEntry& e) {
      return e.name == module.file_name;
    });
    if (!present) add("no \"" + std::string(module.file_name) + "\"");
  }
  return found;
}

// Only picks names; it opens and removes nothing. A link with a matching name is passed over,
// because the recorded mode is the link's own. The caller still has to find out whether a folder
// is in use.
std::vector<std::string> stale_folder_candidates(std::span<const FolderEntry> entries, uid_t owner,
                                                 std::string_view own) {
  std::vector<std::string> stale;
  for (const FolderEntry& entry : entries) {
    const bool named = names_with(entry.name, kRunPrefix, kRunSuffix) ||
                       names_with(entry.name, kBuildPrefix, kBuildSuffix);
    if (named && S_ISDIR(entry.mode) && entry.owner == owner && entry.name != own)
      stale.push_back(entry.name);
  }
  return stale;
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock.
PrivateModuleFolder::PrivateModuleFolder(PrivateModuleFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::exchange(other.lock_, -1)) {}

PrivateModuleFolder& PrivateModuleFolder::operator=(PrivateModuleFolder&& other) noexcept {
  if (this != &other) {
    // The folder held until now loses its lock here, which leaves it to a later start to remove.
    if (lock_ >= 0) close(lock_);
    path_ = std::move(other.path_);
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

// Releases the lock but leaves the folder on disk; a later call that removes stale folders can
// then take it.
PrivateModuleFolder::~PrivateModuleFolder() {
  if (lock_ >= 0) close(lock_);
}

// Does nothing if the parent is missing or cannot be opened.
void remove_stale_web_extension_folders(const fs::path& parent) {
  const Fd fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) remove_stale_folders(fd.get());
}

// Stale folders go first, then up to kAttempts fresh ones are tried, each under a new name. The
// error returned is the last attempt's; the earlier ones are only logged.
expected<PrivateModuleFolder, std::string> write_private_web_extensions(
    const fs::path& parent, std::span<const WebExtensionModule> modules) {
  auto parent_fd = open_parent(parent);
  if (!parent_fd) return unexpected(std::move(parent_fd.error()));
  remove_stale_folders(parent_fd->get());
  std::string refused;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto folder = try_private_folder(parent, parent_fd->get(), modules);
    if (folder) return folder;
    // Left for the next start to remove: its lock goes with this attempt.
    log_warning("web-extensions-refused", "web-process extensions: not using ", folder.error());
    refused = std::move(folder.error());
  }
  return unexpected(std::move(refused));
}

// Walks from the root one component at a time, because whoever can write to a folder on the way
// could swap what lies below it. For /usr/lib/app the loop judges /, /usr and /usr/lib, and the
// code after it judges app itself. A link anywhere on the path fails to open and ends the check.
expected<void, std::string> check_package_web_extensions(
    const fs::path& folder, std::span<const WebExtensionModule> modules) {
  if (!folder.is_absolute()) return unexpected(folder.string() + " is not an absolute path");
  // A failed open is not reported here; the first fstat() on the empty descriptor reports it.
  Fd at(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::path walked = "/";
  for (const fs::path& part : folder.relative_path()) {
    struct stat st {};
    if (!at || fstat(at.get(), &st) != 0)
      return unexpected(walked.string() + ": " + system_error_text(errno));
    if (const FolderTrust trust = judge_package_folder(st); trust != FolderTrust::Trusted)
      return unexpected(walked.string() + " is " + trust_text(trust));
    // A trailing slash in the path yields an empty last component, which names no further folder.
    if (part.empty()) continue;
    Fd next = open_folder(at.get(), part.c_str());
    walked /= part;
    if (!next) return unexpected(walked.string() + ": " + system_error_text(errno));
    // Closes the folder just judged and moves one level down; the next round or the code after the
    // loop judges this one.
    at = std::move(next);
  }
  struct stat st {};
  if (fstat(at.get(), &st) != 0)
    return unexpected(walked.string() + ": " + system_error_text(errno));
  if (const FolderTrust trust = judge_package_folder(st); trust != FolderTrust::Trusted)
    return unexpected(walked.string() + " is " + trust_text(trust));
  const auto entries = list_folder(at.get());
  if (!entries) return unexpected(walked.string() + ": " + system_error_text(entries.error()));
  // Owner 0: the files must be root's, as the folders are.
  if (std::string foreign = foreign_entries(*entries, modules, 0); !foreign.empty())
    return unexpected(walked.string() + " holds " + foreign);
  // Names and sizes match by now, but a module from another build could have both, so the bytes
  // are compared too.
  for (const WebExtensionModule& module : modules) {
    const std::string name(module.file_name);
    if (!holds_image(at.get(), name.c_str(), module.image))
      return unexpected(walked.string() + "/" + name + " is not this executable's");
  }
  return {};
}

// package_folder stays empty unless the running executable is a plain file that only root can
// change. The folder is then found from the executable's place: for /usr/bin/app, the two parent
// steps give /usr, and the configured path is joined to that.
WebExtensionPlaces web_extension_places(fs::path private_parent) {
  WebExtensionPlaces places{{}, std::move(private_parent)};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  struct stat st {};
  // If the link cannot be read or its target is not found under that name, only the private parent
  // is returned.
  if (ec || lstat(exe.c_str(), &st) != 0) return places;
  // Root's, and only root may change it: the executable of a package.
  if (S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    places.package_folder = exe.parent_path().parent_path() / QUILLMARK_PACKAGE_WEB_EXTENSIONS;
  return places;
}

// Tries the package's folder first and falls back to a private copy. False means that neither
// worked and the context was given no folder. The caller must keep held for as long as web
// processes may load modules, since it carries the private folder's lock; with the package's
// folder it is left unchanged.
bool enable_web_extensions(WebKitWebContext* context, const WebExtensionPlaces& places,
                           std::optional<PrivateModuleFolder>& held) {
  const auto modules = web_extension_modules();
  if (!places.package_folder.empty()) {
    if (auto checked = check_package_web_extensions(places.package_folder, modules)) {
      // Private folders from earlier runs may remain even if this run needs none, and the call
      // that writes a private copy, which also clears them, is not reached on this path.
      remove_stale_web_extension_folders(places.private_parent);
      webkit_web_context_set_web_extensions_directory(context, places.package_folder.c_str());
      // Below, a package folder that exists but was refused gives a warning; one that is absent,
      // or whose existence cannot be determined, is only noted.
      return true;
    } else if (std::error_code error; std::filesystem::exists(places.package_folder, error)) {
      log_warning("web-extensions-refused",
                  "web-process extensions: not using the package's: ", checked.error(),
                  "; writing a private copy");
    } else {
      // A build tree run by root: there is no package folder to use.
      log_info("web-extensions-no-package-folder", "web-process extensions: ", checked.error(),
               "; writing a private copy");
    }
  }
  auto folder = write_private_web_extensions(places.private_parent, modules);
  if (!folder) {
    log_warning("web-extensions-not-written",
                "web-process extensions could not be written: ", folder.error());
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, folder->path().c_str());
  // Without this move the lock would end with the local variable on return, and another start
  // could remove the folder while WebKit still needs it.
  held = std::move(*folder);
  return true;
}

}  // namespace quillmark
