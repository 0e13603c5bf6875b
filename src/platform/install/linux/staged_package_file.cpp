/*
 * Stages a downloaded package in a temporary file and reads it back through the same descriptor.
 * Two factories choose the place: next to the file it will replace, or in a locked folder of its
 * own. The caller then appends the bytes, commits once they are complete, and reads them back for
 * checking. StagedFile and StagedFolder do the cleaning up, and failed system calls come back as
 * text built by install_os_error.
 */
#include "platform/install/linux/staged_package_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_sync.hpp"
#include "common/page_texts.hpp"
#include "platform/install/linux/staging.hpp"

namespace quillmark {

expected<std::unique_ptr<StagedPackageFile>, std::string> StagedPackageFile::beside(
    const std::filesystem::path& directory, std::string_view prefix) {
  auto file = StagedFile::create(directory, prefix);
  if (!file) return unexpected(install_os_error(directory.string(), file.error()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<StagedPackageFile>(
      new StagedPackageFile(std::nullopt, std::move(*file), std::string()));
}

expected<std::unique_ptr<StagedPackageFile>, std::string> StagedPackageFile::in_folder(
    const std::filesystem::path& parent, std::string_view prefix, const std::string& name) {
  std::error_code made;
  std::filesystem::create_directories(parent, made);
  if (made) return unexpected(install_os_error(parent.string(), made.value()));
  auto folder = StagedFolder::create(parent, prefix);
  if (!folder) return unexpected(install_os_error(parent.string(), folder.error()));
  // When this fails, the destructor of `folder` removes the directory just made.
  auto file = StagedFile::create(folder->path(), prefix);
  if (!file) return unexpected(install_os_error(folder->path().string(), file.error()));
  return std::unique_ptr<StagedPackageFile>(
      new StagedPackageFile(std::move(*folder), std::move(*file), name));
}

expected<void, std::string> StagedPackageFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(install_os_error(path().string(), errno));
    }
    // write may take only a part: if 4096 of 10000 bytes went out, the next round offers the other
    // 5904.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

expected<void, std::string> StagedPackageFile::commit() {
  // Flushed before the rename, so that the committed name does not reach the disk ahead of the
  // content.
  if (::fsync(fd()) != 0) return unexpected(install_os_error(path().string(), errno));
  // A file from `beside` has no second name: replace_executable renames it.
  if (name_.empty()) return {};
  const std::filesystem::path folder = path().parent_path();
  if (const int e = file_.rename_to(folder / name_); e != 0)
    return unexpected(install_os_error((folder / name_).string(), e));
  // The new name is an entry of the folder, which needs a sync of its own.
  if (const int e = sync_folder(folder); e != 0)
    return unexpected(install_os_error(folder.string(), e));
  return {};
}

expected<std::size_t, std::string> StagedPackageFile::read_at(std::uint64_t offset,
                                                              std::span<std::uint8_t> into) const {
  for (;;) {
    // pread leaves the file position alone, so a later append still continues at the end. The
    // count may be less than asked for, and is 0 at the end of the file.
    const ssize_t n = ::pread(fd(), into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(install_os_error(path().string(), errno));
  }
}

}  // namespace quillmark
