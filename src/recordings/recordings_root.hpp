#pragma once

#include <filesystem>
#include <string>

#include "common/expected.hpp"
#include "recordings/local_data_dir.hpp"

namespace quillmark {

// Where recordings live: the application's data folder joined with the
// recordings directory's name. Resolved on every use, as the data folder's
// location may be unknown at one moment and known at another.
class RecordingsRoot {
 public:
  explicit RecordingsRoot(const LocalDataDir& data) : data_(&data) {}

  // The recordings directory, created (with its parents) if missing.
  expected<std::filesystem::path, std::string> dir() const;

 private:
  const LocalDataDir* data_;
};

}  // namespace quillmark
