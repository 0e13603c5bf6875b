/*
 * Creates, finishes or discards one output: the destructor deletes the partial entry unless
 * complete() has renamed it.
 */
#include "recordings/output_file.hpp"

#include <cerrno>

#include "common/file_sync.hpp"

namespace quillmark {

expected<PartialOutput, std::string> PartialOutput::create(const RecordingFolder& folder,
                                                           std::string_view partial,
                                                           std::string_view name) {
  // Cleared first, so that a failure that sets no errno reads as EIO, not as some older error.
  errno = 0;
  std::FILE* file = folder.create_for_writing(partial);
  if (file == nullptr) {
    return unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message());
  }
  return PartialOutput(folder, file, partial, name);
}

PartialOutput::~PartialOutput() {
  // A moved-from object has a null folder_ and removes nothing.
  if (folder_ == nullptr || kept_) return;
  file_.reset();
  folder_->remove(partial_);
}

std::error_code PartialOutput::complete() {
  int error = sync_file(file_.get());
  errno = 0;
  // release() keeps the destructor from closing the stream twice; an earlier sync error wins over
  // one from fclose.
  if (std::fclose(file_.release()) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return {error, std::generic_category()};
  const std::error_code renamed = folder_->rename(partial_, name_);
  kept_ = !renamed;
  return renamed;
}

}  // namespace quillmark
