#pragma once

#include <string>

#include "recordings/local_data_dir.hpp"

namespace quillmark {

// Windows: the user's local application-data known folder, joined with the
// identifier.
class KnownFolderLocalDataDir final : public LocalDataDir {
 public:
  explicit KnownFolderLocalDataDir(std::string identifier) : identifier_(std::move(identifier)) {}
  expected<std::filesystem::path, std::string> app_local_data_dir() const override;

 private:
  std::string identifier_;
};

}  // namespace quillmark
