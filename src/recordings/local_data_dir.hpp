#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "common/page_texts.hpp"

namespace quillmark {

// The platform's per-user local application-data folder for this application
// (the identifier's folder inside it). Each platform has one backend.
class LocalDataDir {
 public:
  virtual ~LocalDataDir() = default;

  // The folder, not necessarily existing yet; kUnknownPath when the platform
  // cannot say where per-user data lives.
  virtual expected<std::filesystem::path, std::string> app_local_data_dir() const = 0;
};

}  // namespace quillmark
