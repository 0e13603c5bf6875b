#include "platform/install/linux/self_replace_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmark {
namespace {

std::string os_error(const std::string& what, int error) {
  return "Could not install the update: " + what + ": " + std::strerror(error) + ".";
}

// Owns the temporary file until it has been renamed into place: every other
// way out closes and removes it.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates it readable and writable by the owner only, never executable.
  int create(const std::filesystem::path& directory) {
    std::string pattern = (directory / ".quillmark-update-XXXXXX").string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) return errno;
    path_ = pattern;
    return 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_back(int fd, std::size_t size, std::vector<std::uint8_t>& out) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // shorter than written
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int fsync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

expected<std::filesystem::path, std::string> SelfReplaceInstaller::running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unexpected("Could not find the running executable: " + error.message() + ".");
  return path;
}

expected<void, std::string> SelfReplaceInstaller::install(std::span<const std::uint8_t> package,
                                                          const Verify& verify) {
  struct stat old_file {};
  if (::stat(executable_.c_str(), &old_file) != 0) return unexpected(os_error(executable_.string(), errno));

  // Same directory as the executable: rename does not cross file systems.
  TempFile temp;
  if (const int e = temp.create(executable_.parent_path()); e != 0) {
    return unexpected(os_error(executable_.parent_path().string(), e));
  }
  if (const int e = write_all(temp.fd(), package); e != 0) return unexpected(os_error(temp.path(), e));
  if (::fsync(temp.fd()) != 0) return unexpected(os_error(temp.path(), errno));

  // Check what the disk holds, not what was meant to be written, before the
  // file may be executed.
  std::vector<std::uint8_t> written;
  if (const int e = read_back(temp.fd(), package.size(), written); e != 0) {
    return unexpected(os_error(temp.path(), e));
  }
  if (auto verified = verify(written); !verified) return verified;

  if (::fchmod(temp.fd(), old_file.st_mode & 07777) != 0) return unexpected(os_error(temp.path(), errno));
  if (::fsync(temp.fd()) != 0) return unexpected(os_error(temp.path(), errno));
  if (const int e = temp.close(); e != 0) return unexpected(os_error(temp.path(), e));
  // Writing over a running executable fails ("Text file busy"); renaming over it works.
  if (::rename(temp.path().c_str(), executable_.c_str()) != 0) {
    return unexpected(os_error(executable_.string(), errno));
  }
  temp.keep();
  // The new version is in place; a directory that cannot be synced only
  // weakens what survives a power cut, so it does not fail the install.
  static_cast<void>(fsync_directory(executable_.parent_path()));
  return {};
}

expected<void, std::string> SelfReplaceInstaller::restart() {
  std::vector<char*> args;
  args.reserve(argv_.size() + 1);
  for (std::string& arg : argv_) args.push_back(arg.data());
  if (args.empty()) args.push_back(const_cast<char*>(executable_.c_str()));
  args.push_back(nullptr);
  ::execv(executable_.c_str(), args.data());
  return unexpected("Could not start the new version: " + std::string(std::strerror(errno)) + ".");
}

}  // namespace quillmark
