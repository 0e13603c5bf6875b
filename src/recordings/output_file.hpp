#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/expected.hpp"
#include "recordings/recording_folder.hpp"

namespace quillmark {

// A file of a recording being written under its partial name: renamed to its
// own name only once it is complete and on the disk, and removed again
// unless that happens, so a failed or interrupted write never leaves a file
// that could be taken for a finished one. Whatever a crash leaves under the
// partial name is never read: the next write makes it afresh.
class PartialOutput {
 public:
  // Creates `partial` in the folder for writing (an entry of that name goes
  // first); `name` is what it becomes.
  static expected<PartialOutput, std::string> create(const RecordingFolder& folder,
                                                     std::string_view partial,
                                                     std::string_view name);

  PartialOutput(PartialOutput&& other) noexcept
      : folder_(std::exchange(other.folder_, nullptr)),
        file_(std::move(other.file_)),
        partial_(other.partial_),
        name_(other.name_),
        kept_(other.kept_) {}
  PartialOutput& operator=(PartialOutput&&) = delete;
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  ~PartialOutput();

  std::FILE* stream() const { return file_.get(); }
  std::string_view name() const { return name_; }

  // Puts the file on the disk, closes it and renames it to its own name;
  // the first failure, if any. The rename is on the disk only once the
  // folder is synced, which is the caller's.
  std::error_code complete();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  PartialOutput(const RecordingFolder& folder, std::FILE* file, std::string_view partial,
                std::string_view name)
      : folder_(&folder), file_(file), partial_(partial), name_(name) {}

  const RecordingFolder* folder_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::string_view partial_;
  std::string_view name_;
  bool kept_ = false;
};

}  // namespace quillmark
