#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "recordings/recording_folder.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::error_code errno_code(int error) {
  return {error != 0 ? error : EIO, std::generic_category()};
}

// Entries are named by the code, never by the page: a name is one path
// component, so it cannot step out of the folder.
std::string zero_terminated(std::string_view name) {
  return std::string(name);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

expected<std::vector<std::string>, std::error_code> names_in(int dir) {
  // A descriptor of its own: closedir closes it, and the position is its own.
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return unexpected(errno_code(errno));
  const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(listing));
  if (!stream) {
    const int error = errno;
    ::close(listing);
    return unexpected(errno_code(error));
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return unexpected(errno_code(errno));
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes the entry `name` of the open folder `dir`: a folder with its
// contents, each opened without following links, so that nothing outside
// is ever reached.
std::error_code remove_at(int dir, const std::string& name, int depth) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return errno_code(errno);
  if (depth > 16) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  const OsFile sub(
      ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!sub.is_open()) return errno == ENOENT ? std::error_code() : errno_code(errno);
  auto names = names_in(sub.native());
  if (!names) return names.error();
  for (const std::string& inner : *names) {
    if (const auto error = remove_at(sub.native(), inner, depth + 1)) return error;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  return errno_code(errno);
}

}  // namespace

expected<RecordingFolder, std::error_code> RecordingFolder::open(const fs::path& path) {
  fs::path parent_path = path.parent_path();
  if (parent_path.empty()) parent_path = ".";
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  OsFile parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.is_open()) return unexpected(errno_code(errno));
  OsFile dir(::openat(parent.native(), name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!dir.is_open()) {
    // A link in the folder's place (ELOOP), or a file (ENOTDIR): not a folder.
    if (errno == ELOOP || errno == ENOTDIR) {
      return unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return unexpected(errno_code(errno));
  }
  return RecordingFolder(path, std::move(parent), std::move(dir));
}

std::optional<std::uint64_t> RecordingFolder::regular_size(std::string_view name) const {
  struct stat info {};
  if (::fstatat(dir_.native(), zero_terminated(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

bool RecordingFolder::has_entry(std::string_view name) const {
  struct stat info {};
  return ::fstatat(dir_.native(), zero_terminated(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// Opens without blocking (a FIFO would wait for a writer) and without
// following a link, then keeps it only when it is a regular file.
int open_regular_at(int dir, std::string_view name) {
  const int fd = ::openat(dir, zero_terminated(name).c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never wait anyway; the flag goes for clarity.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::FILE* RecordingFolder::open_for_reading(std::string_view name) const {
  const int fd = open_regular_at(dir_.native(), name);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

expected<ReadOnlyFile, std::string> RecordingFolder::read_only(std::string_view name) const {
  const int fd = open_regular_at(dir_.native(), name);
  if (fd < 0) return unexpected(errno_code(errno).message());
  return ReadOnlyFile::adopt(fd);
}

std::FILE* RecordingFolder::create_for_writing(std::string_view name) const {
  if (const auto error = remove(name)) {
    errno = error.value();
    return nullptr;
  }
  const int fd = ::openat(dir_.native(), zero_terminated(name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

std::error_code RecordingFolder::rename(std::string_view from, std::string_view to) const {
  const std::string source = zero_terminated(from);
  const std::string target = zero_terminated(to);
  if (::renameat(dir_.native(), source.c_str(), dir_.native(), target.c_str()) == 0) return {};
  // A folder in the way is not replaced by a rename: it goes first.
  if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) return errno_code(errno);
  if (const auto error = remove(to)) return error;
  if (::renameat(dir_.native(), source.c_str(), dir_.native(), target.c_str()) == 0) return {};
  return errno_code(errno);
}

std::error_code RecordingFolder::remove(std::string_view name) const {
  return remove_at(dir_.native(), zero_terminated(name), 0);
}

expected<std::vector<std::string>, std::error_code> RecordingFolder::entries() const {
  return names_in(dir_.native());
}

std::error_code RecordingFolder::remove_self() const {
  const std::string name = path_.filename().string();
  // The name may lead elsewhere by now; AT_REMOVEDIR never follows a link
  // and removes only an empty folder, so at worst it refuses.
  if (::unlinkat(parent_.native(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  return errno_code(errno);
}

int RecordingFolder::sync() const {
  return ::fsync(dir_.native()) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

}  // namespace quillmark
