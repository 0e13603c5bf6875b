#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// The installer's text for a failed system call on `what`: the fixed prefix
// the page knows, then the system's own words.
std::string install_os_error(const std::string& what, int error);

// A file an install writes before it is in place (the new executable, the
// .deb for the package installer). It holds a lock for as long as this
// object lives, so that remove_stale_staging at a later start can tell one
// that a crash left behind from one that another running copy of the app
// is still writing. Removed when the object goes, unless kept.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Creates "<directory>/<prefix>XXXXXX", readable and writable by the
  // owner only. The error is an errno value.
  static expected<StagedFile, int> create(const std::filesystem::path& directory,
                                          std::string_view prefix);

  int fd() const { return write_fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Closes the writing descriptor; the lock stays. A program cannot be
  // started while any process holds it open for writing.
  int close_for_writing();
  // Renames it within its folder, which then removes it by its new name.
  // The error is an errno value.
  int rename_to(const std::filesystem::path& path);
  // It has been renamed into place: nothing is removed.
  void keep() { path_.clear(); }

 private:
  int write_fd_ = -1;
  int lock_fd_ = -1;
  std::filesystem::path path_;
};

// The same for a folder ("<parent>/<prefix>XXXXXX", owner only): it and its
// content are removed when the object goes.
class StagedFolder {
 public:
  StagedFolder() = default;
  StagedFolder(StagedFolder&& other) noexcept;
  StagedFolder& operator=(StagedFolder&&) = delete;
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;
  ~StagedFolder();

  static expected<StagedFolder, int> create(const std::filesystem::path& parent,
                                            std::string_view prefix);
  const std::filesystem::path& path() const { return path_; }

 private:
  int lock_fd_ = -1;
  std::filesystem::path path_;
};

// Removes the files and folders named "<prefix>…" in `directory` that this
// user owns and that no live StagedFile or StagedFolder holds: what an
// install cut short by a crash left behind.
void remove_stale_staging(const std::filesystem::path& directory, std::string_view prefix);

}  // namespace quillmark
