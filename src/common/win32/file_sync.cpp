/*
 * Flushes a C stream to disk, returning 0 or an errno value.
 */
#include "common/file_sync.hpp"

#include <io.h>

#include <cerrno>

namespace quillmark {
namespace {

int last_error() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

int sync_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0) return last_error();
  // _commit sees only what fflush has already handed to the system, so it must come second.
  if (::_commit(::_fileno(file)) != 0) return last_error();
  return 0;
}

int sync_folder(const std::filesystem::path&) {
  return 0;
}

}  // namespace quillmark
