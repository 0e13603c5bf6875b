#include "platform/install/linux/root_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/page_texts.hpp"
#include "updater/install_request.hpp"
#include "updater/minisign.hpp"
#include "updater/minisign_fd.hpp"
#include "updater/signed_release.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

using Refusal = unexpected<std::string>;

Refusal os_refusal(const std::string& what, int error) {
  return Refusal(std::string(kInstallFailedPrefix) + what + ": " + std::strerror(error) + ".");
}

Refusal incomplete() {
  return Refusal(std::string(kPackageInstallerFailedPrefix) + "the update did not arrive whole.");
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

ssize_t read_some(int fd, void* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A folder is private when this process's user owns it and nobody else
// may enter it; asked of the open descriptor, so no link or swapped name
// can answer in its place.
bool private_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Removes what is inside the folder `fd`, one level of subfolders deep:
// the copies of installs a crash cut short.
void empty_folder(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      std::vector<std::string> inner;
      if (DIR* d = ::fdopendir(::dup(sub))) {
        while (const dirent* entry = ::readdir(d)) {
          const std::string_view n = entry->d_name;
          if (n != "." && n != "..") inner.emplace_back(n);
        }
        ::closedir(d);
      }
      for (const std::string& n : inner) ::unlinkat(sub, n.c_str(), 0);
      ::close(sub);
    }
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

// The folder the copy is made in, under the private parent, and the copy
// itself; both are gone when this goes. The parent stays locked meanwhile:
// one install at a time, and no other helper clears this one's copy.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy() {
    if (folder_fd_ >= 0) {
      if (!file_name_.empty()) ::unlinkat(folder_fd_, file_name_.c_str(), 0);
      ::close(folder_fd_);
      ::unlinkat(parent_fd_, folder_name_.c_str(), AT_REMOVEDIR);
    }
    if (file_fd_ >= 0) ::close(file_fd_);
    if (parent_fd_ >= 0) ::close(parent_fd_);  // and with it the lock
  }

  expected<void, std::string> create(const fs::path& parent, const std::string& file_name) {
    std::error_code ignored;
    fs::create_directories(parent.parent_path(), ignored);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return os_refusal(parent.string(), errno);
    parent_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent_fd_ < 0) return os_refusal(parent.string(), errno);
    struct stat st {};
    if (::fstat(parent_fd_, &st) != 0 || st.st_uid != ::geteuid()) {
      return Refusal(std::string(kInstallFailedPrefix) + "the folder " + parent.string() +
                     " belongs to another user.");
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(parent_fd_, 0700) != 0)
      return os_refusal(parent.string(), errno);
    if (::flock(parent_fd_, LOCK_EX | LOCK_NB) != 0) {
      return Refusal(std::string(kPackageInstallerFailedPrefix) +
                     "another update is being installed.");
    }
    empty_folder(parent_fd_);

    std::string pattern = (parent / "install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return os_refusal(parent.string(), errno);
    folder_name_ = fs::path(pattern).filename().string();
    folder_fd_ =
        ::openat(parent_fd_, folder_name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd_ < 0) return os_refusal(pattern, errno);
    if (!private_folder(folder_fd_) || !private_folder(parent_fd_)) {
      return Refusal(std::string(kInstallFailedPrefix) + "the folder " + pattern +
                     " is not private to the installer.");
    }
    file_fd_ = ::openat(folder_fd_, file_name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file_fd_ < 0) return os_refusal(pattern + "/" + file_name, errno);
    file_name_ = file_name;
    path_ = fs::path(pattern) / file_name;
    return {};
  }

  int fd() const { return file_fd_; }
  const fs::path& path() const { return path_; }

 private:
  int parent_fd_ = -1;
  int folder_fd_ = -1;
  int file_fd_ = -1;
  std::string folder_name_;
  std::string file_name_;
  fs::path path_;
};

// Copies exactly `size` bytes of the package into the private copy: the
// part of it already read with the header, then the rest of the input,
// which must end right there.
expected<void, std::string> copy_package(int input, std::string_view already, std::uint64_t size,
                                         const PrivateCopy& copy) {
  if (already.size() > size) {
    return Refusal(std::string(kPackageInstallerFailedPrefix) +
                   "the update is longer than it said.");
  }
  if (!write_all(copy.fd(), already.data(), already.size()))
    return os_refusal(copy.path().string(), errno);
  std::uint64_t left = size - already.size();
  std::vector<char> buffer(1 << 16);
  while (left > 0) {
    const ssize_t n = read_some(input, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
    if (n < 0) return os_refusal("the update's input", errno);
    if (n == 0) return incomplete();
    if (!write_all(copy.fd(), buffer.data(), static_cast<std::size_t>(n)))
      return os_refusal(copy.path().string(), errno);
    left -= static_cast<std::uint64_t>(n);
  }
  char extra = 0;
  const ssize_t more = read_some(input, &extra, 1);
  if (more > 0) {
    return Refusal(std::string(kPackageInstallerFailedPrefix) +
                   "the update is longer than it said.");
  }
  return {};
}

// The signature over the copy, read back from its descriptor. Loads the
// whole copy for verify_minisign; a streaming check over the descriptor
// takes its place where the core has one.
expected<void, std::string> verify_copy_signature(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature, int fd) {
  // Read piece by piece: a package of any allowed size costs root no more
  // memory than a small one.
  return verify_minisign_fd(key, signature, fd);
}

bool is_package_content(int fd) {
  std::uint8_t head[128] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  return n > 0 && has_content_of(PackageKind::DebianPackage,
                                 std::span<const std::uint8_t>(head, static_cast<std::size_t>(n)));
}

// Everything up to the copy, then the checks on the copy, then dpkg.
expected<std::string, std::string> install(const RootInstallSetup& setup, int input,
                                           std::string_view named) {
  // The header, and whatever of the package came with it.
  std::string stream;
  InstallRequestHeader header;
  for (;;) {
    char buffer[4096];
    const ssize_t n = read_some(input, buffer, sizeof buffer);
    if (n < 0) return os_refusal("the update's input", errno);
    stream.append(buffer, static_cast<std::size_t>(n));
    auto parsed = parse_install_request(stream, n == 0);
    if (!parsed) return Refusal(parsed.error());
    if (!parsed->need_more) {
      header = std::move(parsed->header);
      break;
    }
  }
  const InstallRequest& request = header.request;
  if (request.file_name != named) {
    return Refusal(std::string(kPackageInstallerFailedPrefix) + "it was asked to install " +
                   std::string(named) + " and given " + request.file_name + ".");
  }

  // What can be refused before the copy: the signed comment names this
  // package for this platform, is recent enough, and is newer than what is
  // installed.
  const auto key = parse_minisign_public_key(setup.public_key);
  if (!key) return Refusal(key.error());
  const auto signature = parse_minisign_signature(request.signature);
  if (!signature) return Refusal(signature.error());
  if (auto bound =
          check_signed_release(*key, *signature, request.file_name, setup.release_time, false);
      !bound)
    return Refusal(bound.error());
  const auto version =
      release_version_of(PackageKind::DebianPackage, setup.names, request.file_name);
  if (!version) {
    return Refusal(std::string(kSignatureForOtherReleasePrefix) + "it was signed for \"" +
                   request.file_name + "\", which is not a package of " + setup.names.package_name +
                   " for this system.");
  }
  const auto installed_text = dpkg_installed_version(setup.system, setup.names.package_name);
  if (!installed_text) {
    return Refusal(std::string(kInstallCannotUpdatePrefix) + "the package " +
                   setup.names.package_name + " is not installed.");
  }
  const auto installed = parse_semver(*installed_text);
  if (!installed) {
    return Refusal(std::string(kPackageInstallerFailedPrefix) + "the installed version " +
                   *installed_text + " cannot be compared with " + to_string(*version) + ".");
  }
  const auto order = compare_precedence(*version, *installed);
  if (order == std::strong_ordering::equal) return Refusal(std::string(kAlreadyLatest));
  if (order < 0) return Refusal(std::string(kUpdateOlderThanRunning));

  // The copy, where only this process's user can reach it, then every
  // check on the copy's bytes.
  PrivateCopy copy;
  if (auto made = copy.create(setup.private_parent, request.file_name); !made)
    return Refusal(made.error());
  if (auto copied =
          copy_package(input, std::string_view(stream).substr(header.length), request.size, copy);
      !copied)
    return Refusal(copied.error());
  if (auto verified = verify_copy_signature(*key, *signature, copy.fd()); !verified)
    return Refusal(verified.error());
  if (!is_package_content(copy.fd())) {
    return Refusal(std::string(kPackageContentWrongPrefix) +
                   content_description(PackageKind::DebianPackage) + ".");
  }
  const std::string version_text = to_string(*version);
  const auto package = dpkg_deb_field(setup.system, copy.path(), "Package");
  const auto control_version = dpkg_deb_field(setup.system, copy.path(), "Version");
  if (package != setup.names.package_name || control_version != version_text) {
    return Refusal(std::string(kPackageContentWrongPrefix) + "the package " +
                   setup.names.package_name + " " + version_text + " it was signed as.");
  }

  if (auto done = dpkg_install(setup.system, copy.path(), setup.dpkg_options); !done)
    return Refusal(done.error());
  return "Installed " + setup.names.package_name + " " + version_text + ".";
}

}  // namespace

RootInstallAnswer run_root_install(const RootInstallSetup& setup, int input,
                                   std::string_view named) {
  auto done = install(setup, input, named);
  if (!done) return {1, done.error()};
  return {0, *done};
}

}  // namespace quillmark
