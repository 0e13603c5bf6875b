#include "recordings/recordings_root.hpp"

#include <system_error>

#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "common/private_files.hpp"
#include "recordings/recording_layout.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// A recordings directory someone else could change is not used: another user
// could plant links in it that lead a listing or a deletion elsewhere, or
// read the recordings. Said in the log with the reason, to the page in one
// sentence naming the folder.
expected<fs::path, std::string> refuse(const fs::path& dir, const FolderCheck& check) {
  if (check.kind == FolderKind::Link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(dir, ec);
    log_warning("recordings-folder-refused", dir.string(), " is a symbolic link (to ",
                ec ? std::string("an unreadable target") : target.string(),
                "); recordings are kept only in a folder of this user's own, so it is not used");
  } else {
    log_warning("recordings-folder-refused", dir.string(), " belongs to user id ", check.owner,
                ", not to this user; recordings are kept only in a folder of this user's own, so "
                "it is not used");
  }
  return unexpected(std::string(kRecordingsFolderRefusedPrefix) + dir.string());
}

// The application's data folder, made 0700 if missing (its parents as the
// system makes them).
std::error_code make_data_folder(const fs::path& base) {
  std::error_code ec;
  if (base.has_parent_path()) fs::create_directories(base.parent_path(), ec);
  if (ec) return ec;
  ec = create_private_directory(base);
  if (ec == std::errc::file_exists) return {};
  return ec;
}

}  // namespace

expected<fs::path, std::string> RecordingsRoot::dir() const {
  auto base = data_->app_local_data_dir();
  if (!base) return unexpected(base.error());
  const fs::path dir = *base / kRecordingsFolderName;
  // An existing directory is only looked at: a disk that does not take writes
  // (full, frozen) must not hold up listing what is on it.
  FolderCheck check = inspect_folder(dir);
  if (check.kind == FolderKind::Missing) {
    if (const auto ec = make_data_folder(*base)) return unexpected(ec.message());
    const auto ec = create_private_directory(dir);
    if (ec && ec != std::errc::file_exists) return unexpected(ec.message());
    check = inspect_folder(dir);
  }
  switch (check.kind) {
    case FolderKind::Own:
      break;
    case FolderKind::Link:
    case FolderKind::Others:
      return refuse(dir, check);
    case FolderKind::Unknown:
      return unexpected(check.error.message());
    case FolderKind::Missing:
      return unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
    case FolderKind::NotFolder:
      return unexpected(std::make_error_code(std::errc::not_a_directory).message());
  }
  // Made by an earlier version, readable by others: only the owner now.
  if (inspect_folder(*base).kind == FolderKind::Own) narrow_to_owner(*base);
  narrow_to_owner(dir);
  return dir;
}

}  // namespace quillmark
