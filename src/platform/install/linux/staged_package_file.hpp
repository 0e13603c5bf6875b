#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/install/linux/staging.hpp"
#include "updater/package_installer.hpp"

namespace quillmark {

// A package downloaded into a StagedFile (0600, this user's own): written
// and read through the one descriptor, and removed with its folder unless
// it was installed.
class StagedPackageFile final : public PackageFile {
 public:
  // Beside what it will replace: "<directory>/<prefix>XXXXXX", which keeps
  // that name; the install renames it into place.
  static expected<std::unique_ptr<StagedPackageFile>, std::string> beside(
      const std::filesystem::path& directory, std::string_view prefix);
  // In a private folder of its own, "<parent>/<prefix>XXXXXX/", renamed to
  // `name` there when committed.
  static expected<std::unique_ptr<StagedPackageFile>, std::string> in_folder(
      const std::filesystem::path& parent, std::string_view prefix, const std::string& name);

  expected<void, std::string> append(std::span<const std::uint8_t> bytes) override;
  expected<void, std::string> commit() override;
  expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                             std::span<std::uint8_t> into) const override;

  // The descriptor, open for reading and writing until close_for_writing.
  int fd() const { return file_.fd(); }
  const std::filesystem::path& path() const { return file_.path(); }
  StagedFile& staged() { return file_; }

 private:
  StagedPackageFile(std::optional<StagedFolder> folder, StagedFile file, std::string name)
      : folder_(std::move(folder)), file_(std::move(file)), name_(std::move(name)) {}

  std::optional<StagedFolder> folder_;  // declared first: goes after the file
  StagedFile file_;
  std::string name_;  // the committed name in the folder; empty for none
};

}  // namespace quillmark
