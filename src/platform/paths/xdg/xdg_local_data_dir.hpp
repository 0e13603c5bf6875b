#pragma once

#include <string>

#include "recordings/local_data_dir.hpp"

namespace quillmark {

// Linux: $XDG_DATA_HOME, else ~/.local/share, joined with the identifier.
class XdgLocalDataDir final : public LocalDataDir {
 public:
  explicit XdgLocalDataDir(std::string identifier) : identifier_(std::move(identifier)) {}
  expected<std::filesystem::path, std::string> app_local_data_dir() const override;

 private:
  std::string identifier_;
};

}  // namespace quillmark
