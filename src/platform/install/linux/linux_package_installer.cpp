#include "platform/install/linux/linux_package_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/page_texts.hpp"
#include "platform/install/linux/dpkg_dependencies.hpp"
#include "platform/install/linux/self_replace.hpp"
#include "platform/install/linux/staged_package_file.hpp"
#include "platform/install/linux/staging.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// Whether this user may create and rename files in `directory`.
bool writable(const fs::path& directory) {
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

expected<fs::path, std::string> LinuxPackageInstaller::running_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return unexpected("Could not find the running executable: " + error.message() + ".");
  return path;
}

fs::path LinuxPackageInstaller::default_staging_dir(const std::string& identifier) {
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  } else {
    return {};
  }
  return cache / identifier / "updates";
}

void LinuxPackageInstaller::remove_stale_files() const {
  // Only where this user could have staged anything: a shared system folder
  // such as /usr/bin is not searched at every start.
  const fs::path beside = installation_.executable.parent_path();
  if (!beside.empty() && writable(beside)) remove_stale_staging(beside, staging_prefix());
  if (!installation_.staging_dir.empty())
    remove_stale_staging(installation_.staging_dir, staging_prefix());
}

expected<PackageKind, std::string> LinuxPackageInstaller::package_kind() const {
  const fs::path& exe = installation_.executable;
  if (exe.empty()) {
    return unexpected(std::string(kInstallCannotUpdatePrefix) +
                      "the running program could not be found. Install the new version by hand.");
  }
  // A packaged copy goes through the package installer even where its
  // folder is writable (run as root): dpkg must keep knowing what is
  // installed.
  if (dpkg_owns(dpkg_, installation_.package_name, exe)) {
    if (auto can = dpkg_can_install(dpkg_, installation_.package_name); !can)
      return unexpected(can.error());
    return PackageKind::DebianPackage;
  }
  if (writable(exe.parent_path())) return PackageKind::LinuxExecutable;
  return unexpected(
      std::string(kInstallCannotUpdatePrefix) + "its folder " + exe.parent_path().string() +
      " cannot be changed by this user, and no installed package owns " + exe.string() +
      ". Install the new version the way this copy was installed, or move the application into "
      "a folder of your own.");
}

expected<std::unique_ptr<PackageFile>, std::string> LinuxPackageInstaller::create_package_file(
    PackageKind kind, const std::string& file_name) {
  // A new executable waits beside the old one, which it is renamed over.
  if (kind == PackageKind::LinuxExecutable)
    return StagedPackageFile::beside(installation_.executable.parent_path(), staging_prefix());
  // The .deb waits under its release name (what the authorisation prompt
  // shows) in a folder of this user's own.
  if (installation_.staging_dir.empty()) {
    return unexpected(std::string(kInstallFailedPrefix) +
                      "no folder to keep the download in (HOME is not set).");
  }
  return StagedPackageFile::in_folder(installation_.staging_dir, staging_prefix(), file_name);
}

expected<void, std::string> LinuxPackageInstaller::install(const VerifiedPackage& package,
                                                           const Verify& verify,
                                                           const BeforeCommit& before_commit) {
  auto* staged = dynamic_cast<StagedPackageFile*>(&package.file);
  if (staged == nullptr) {
    return unexpected(std::string(kInstallFailedPrefix) +
                      "the package was not downloaded by this installer.");
  }
  if (package.kind == PackageKind::LinuxExecutable) {
    return replace_executable(installation_.executable, *staged, verify, before_commit);
  }
  if (package.kind != PackageKind::DebianPackage) {
    return unexpected(std::string(kPackageContentWrongPrefix) +
                      content_description(PackageKind::DebianPackage) + ".");
  }
  // Checked as written, so that what can be refused is refused before the
  // authorisation prompt. The install helper does not read it here: it takes
  // the bytes on its input and checks its own copy, since anything of this
  // user's can change while the prompt waits.
  const fs::path deb = staged->path();
  if (auto verified = verify(*staged); !verified) return verified;
  if (auto met = dpkg_dependencies_met(dpkg_, deb); !met) return met;

  if (auto go_on = before_commit(); !go_on) return go_on;
  const int fd = ::open(deb.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(install_os_error(deb.string(), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return unexpected(install_os_error(deb.string(), e));
  }
  auto installed =
      install_through_helper(dpkg_,
                             InstallRequest{package.file_name, std::string(package.signature),
                                            static_cast<std::uint64_t>(st.st_size)},
                             fd);
  ::close(fd);
  return installed;
}

expected<void, std::string> LinuxPackageInstaller::restart() {
  std::vector<char*> args;
  args.reserve(installation_.argv.size() + 1);
  for (std::string& arg : installation_.argv) args.push_back(arg.data());
  if (args.empty()) args.push_back(const_cast<char*>(installation_.executable.c_str()));
  args.push_back(nullptr);
  ::execv(installation_.executable.c_str(), args.data());
  return unexpected("Could not start the new version: " + std::string(std::strerror(errno)) + ".");
}

}  // namespace quillmark
