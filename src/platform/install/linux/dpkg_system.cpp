#include "platform/install/linux/dpkg_system.hpp"

#include <unistd.h>

#include <sstream>

#include "common/page_texts.hpp"
#include "platform/install/linux/run_process.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

bool is_scratch(const DpkgSystem& system) {
  return system.root != fs::path("/");
}

// The executable's path as the package database lists it: relative to the
// root, with a leading slash. Empty when it lies outside the root.
std::string path_in_root(const DpkgSystem& system, const fs::path& executable) {
  if (!is_scratch(system)) return executable.string();
  const std::string root = system.root.lexically_normal().string();
  const std::string path = executable.lexically_normal().string();
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  if (!path.starts_with(prefix)) return {};
  return "/" + path.substr(prefix.size());
}

// dpkg's last few lines: its own account of a failure ends there.
std::string last_lines(const std::string& output, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  std::string text;
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (!text.empty()) text += " ";
    text += line;
  }
  return text;
}

}  // namespace

std::string dpkg_admin_dir(const DpkgSystem& system) {
  return (system.root / "var/lib/dpkg").string();
}

bool dpkg_owns(const DpkgSystem& system, const std::string& package, const fs::path& executable) {
  const std::string listed = path_in_root(system, executable);
  if (listed.empty()) return false;
  const std::string admin = "--admindir=" + dpkg_admin_dir(system);
  // Installed, not just known to the database ("ii": wanted and installed).
  const auto status = run_process(
      {system.dpkg_query.string(), admin, "--show", "--showformat=${db:Status-Abbrev}", package});
  if (!status || status->exit_status != 0 || !status->output.starts_with("ii")) return false;
  const auto files = run_process({system.dpkg_query.string(), admin, "--listfiles", package});
  if (!files || files->exit_status != 0) return false;
  std::istringstream lines(files->output);
  for (std::string line; std::getline(lines, line);) {
    if (line == listed) return true;
  }
  return false;
}

expected<void, std::string> dpkg_can_install(const DpkgSystem& system, const std::string& package) {
  if (system.privileged_runner.empty() ||
      ::access(system.privileged_runner.front().c_str(), X_OK) == 0)
    return {};
  return unexpected(
      std::string(kInstallCannotUpdatePrefix) + "it belongs to the system package " + package +
      ", and " + system.privileged_runner.front() +
      ", which asks for the authority to install packages, is not installed. Install the package "
      "pkexec, or install the new version with the system's package manager.");
}

expected<void, std::string> dpkg_install(const DpkgSystem& system, const fs::path& deb) {
  std::vector<std::string> command = system.privileged_runner;
  command.push_back(system.dpkg.string());
  if (is_scratch(system)) {
    command.push_back("--root=" + system.root.string());
    command.push_back("--log=" + (system.root / "var/log/dpkg.log").string());
  }
  command.push_back("--install");
  command.push_back(deb.string());

  const auto ran = run_process(command);
  if (!ran) return unexpected(std::string(kPackageInstallerFailedPrefix) + ran.error() + ".");
  switch (ran->exit_status) {
    case 0:
      return {};
    // pkexec's own: the user dismissed the prompt; no authority was given.
    case 126:
      return unexpected(std::string(kInstallAuthorisationDismissed));
    case 127:
      return unexpected(std::string(kInstallNotAuthorised));
    default:
      break;
  }
  std::string detail = last_lines(ran->output, 3);
  if (detail.empty()) detail = "dpkg ended with status " + std::to_string(ran->exit_status);
  while (!detail.empty() && detail.back() == '.') detail.pop_back();
  return unexpected(std::string(kPackageInstallerFailedPrefix) + detail + ".");
}

}  // namespace quillmark
