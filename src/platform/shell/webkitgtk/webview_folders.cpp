/*
 * Creates a folder tree and closes it to other users, walking what is already there and correcting
 * modes entry by entry. The starting umask is captured during static initialization, so user files
 * can still follow it after the process switches to 077.
 */
#include "platform/shell/webkitgtk/webview_folders.hpp"

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// Read before main, while nothing else runs: umask can only be read by
// setting it.
const mode_t g_start_umask = [] {
  const mode_t mask = umask(S_IRWXG | S_IRWXO);
  umask(mask);
  return mask;
}();

// nftw's callback has no context of its own.
thread_local int t_first_error = 0;

int close_to_others(const char* path, const struct stat* st, int type, FTW*) {
  if (type != FTW_F && type != FTW_D && type != FTW_DP) return 0;  // links, unreadable
  // A 0644 file becomes 0600, a 0755 one 0700.
  const mode_t mode = type == FTW_F ? st->st_mode & S_IRWXU : S_IRWXU;
  if ((st->st_mode & 07777) != mode && chmod(path, mode) != 0 && t_first_error == 0)
    t_first_error = errno;
  // Zero keeps the walk going, so one failed chmod does not leave later entries open.
  return 0;
}

}  // namespace

expected<void, std::string> make_private_tree(const fs::path& folder) {
  std::error_code ec;
  // Parent first: creating the folder first would make the parent too, which the loop would then
  // skip without setting 0700.
  for (const fs::path& part : {folder.parent_path(), folder}) {
    if (fs::is_directory(fs::symlink_status(part, ec))) continue;
    if (!fs::create_directories(part, ec) && ec)
      return unexpected(part.string() + ": " + ec.message());
    fs::permissions(part, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  t_first_error = 0;
  if (nftw(folder.c_str(), close_to_others, 16, FTW_PHYS) != 0)
    return unexpected(folder.string() + ": " +
                      std::error_code(errno, std::generic_category()).message());
  if (t_first_error != 0)
    return unexpected(folder.string() + ": " +
                      std::error_code(t_first_error, std::generic_category()).message());
  return {};
}

void keep_web_process_files_private() {
  umask(S_IRWXG | S_IRWXO);
}

// A start umask of 022 gives 0644.
mode_t user_file_mode() {
  return static_cast<mode_t>(0666) & ~g_start_umask;
}

}  // namespace quillmark
