/*
 * Asks dpkg's tools about installed packages and archives, and installs a package either directly
 * or through a privileged helper. Every query names the database under the system's root, so the
 * same code works on the real system and on a scratch root. The helper route takes an open
 * descriptor of the package and turns the exit status and last output line into a message; the
 * direct route runs dpkg in a fixed environment and reports the end of its output.
 */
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
  // With the real root the path is compared as given, without being normalised.
  if (!is_scratch(system)) return executable.string();
  const std::string root = system.root.lexically_normal().string();
  const std::string path = executable.lexically_normal().string();
  // The closing slash keeps a sibling out: for the root /tmp/r, /tmp/r/usr/bin/q becomes
  // /usr/bin/q, while /tmp/r2/usr/bin/q lies outside.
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
    // Blank lines are dropped before counting, so empty lines at the end do not push out the
    // message.
    if (!line.empty()) lines.push_back(line);
  }
  std::string text;
  // Of 10 lines with a count of 3, the start is 7; with fewer lines than asked for, all are taken.
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (!text.empty()) text += " ";
    text += line;
  }
  return text;
}

// dpkg and its maintainer scripts run as root in a known environment, not
// the caller's: the search path of the system's own programs, no questions
// asked (nobody is at a terminal), and messages in the language this app
// answers in.
std::vector<std::string> dpkg_environment() {
  return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
          "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8"};
}

}  // namespace

std::string dpkg_admin_dir(const DpkgSystem& system) {
  return (system.root / "var/lib/dpkg").string();
}

// Two questions: is the package installed, and does its file list contain this executable. A query
// that cannot be run or fails counts as no, so true is returned only on a positive answer to both.
bool dpkg_owns(const DpkgSystem& system, const std::string& package, const fs::path& executable) {
  const std::string listed = path_in_root(system, executable);
  if (listed.empty()) return false;
  const std::string admin = "--admindir=" + dpkg_admin_dir(system);
  // Installed, not just known to the database ("ii": wanted and installed).
  const auto status = run_process(
      {system.dpkg_query.string(), admin, "--show", "--showformat=${db:Status-Abbrev}", package});
  // A package removed with its configuration left behind reads "rc": the database knows it, but it
  // does not count.
  if (!status || status->exit_status != 0 || !status->output.starts_with("ii")) return false;
  const auto files = run_process({system.dpkg_query.string(), admin, "--listfiles", package});
  if (!files || files->exit_status != 0) return false;
  std::istringstream lines(files->output);
  for (std::string line; std::getline(lines, line);) {
    // The whole line must match, so /usr/bin/q is not found in /usr/bin/qq.
    if (line == listed) return true;
  }
  return false;
}

// Checks only that the programs for the privileged route are there and executable, before any
// prompt. An empty runner skips the first check, as install_through_helper then starts the helper
// directly.
expected<void, std::string> dpkg_can_install(const DpkgSystem& system, const std::string& package) {
  if (!system.privileged_runner.empty() &&
      ::access(system.privileged_runner.front().c_str(), X_OK) != 0) {
    return unexpected(
        std::string(kInstallCannotUpdatePrefix) + "it belongs to the system package " + package +
        ", and " + system.privileged_runner.front() +
        ", which asks for the authority to install packages, is not installed. Install the "
        "package pkexec, or install the new version with the system's package manager.");
  }
  if (::access(system.install_helper.c_str(), X_OK) != 0) {
    return unexpected(std::string(kInstallCannotUpdatePrefix) +
                      "it belongs to the system package " + package + ", and its install helper " +
                      system.install_helper.string() +
                      " is missing. Reinstall the package, or install the new version with the "
                      "system's package manager.");
  }
  return {};
}

expected<void, std::string> install_through_helper(const DpkgSystem& system,
                                                   const InstallRequest& request, int package_fd) {
  std::vector<std::string> command = system.privileged_runner;
  command.push_back(system.install_helper.string());
  // Shown in the authorisation prompt's details; the helper refuses a
  // package signed under any other name.
  command.push_back(request.file_name);
  // The package goes along as an open descriptor; the command line carries just its file name.
  const auto ran =
      run_process(command, {ProcessInput{encode_install_request(request), package_fd}, {}});
  // No result means that the command could not be run; a program that ran and failed is judged by
  // its exit status below.
  if (!ran) return unexpected(std::string(kPackageInstallerFailedPrefix) + ran.error() + ".");
  switch (ran->exit_status) {
    case 0:
      return {};
    // pkexec's own: the user dismissed the prompt; no authority was given.
    // The helper never ends with these.
    case 126:
      return unexpected(std::string(kInstallAuthorisationDismissed));
    case 127:
      return unexpected(std::string(kInstallNotAuthorised));
    default:
      break;
  }
  // The helper's answer is its last line, one sentence.
  const std::string answer = last_lines(ran->output, 1);
  // Only a line that looks like the helper's own sentence is passed on: not empty, at most 2000
  // bytes, ending in a full stop. Anything else gives way to a message with the exit status.
  if (!answer.empty() && answer.size() <= 2000 && answer.ends_with('.')) {
    return unexpected(answer);
  }
  return unexpected(std::string(kPackageInstallerFailedPrefix) +
                    "its install helper ended with status " + std::to_string(ran->exit_status) +
                    ".");
}

std::optional<std::string> dpkg_installed_version(const DpkgSystem& system,
                                                  const std::string& package) {
  // Status and version are printed on separate lines, "ii " and then for example "1.4.2", so they
  // can be told apart without parsing the version.
  const auto ran = run_process({system.dpkg_query.string(), "--admindir=" + dpkg_admin_dir(system),
                                "--show", "--showformat=${db:Status-Abbrev}\n${Version}", package},
                               {{}, dpkg_environment()});
  // The third character is dpkg's error flag, a space when there is none. A package marked "iiR",
  // to be reinstalled, therefore gives no version here, though dpkg_owns would accept its status.
  if (!ran || ran->exit_status != 0 || !ran->output.starts_with("ii ")) return std::nullopt;
  const std::size_t nl = ran->output.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string version = ran->output.substr(nl + 1);
  while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
  if (version.empty()) return std::nullopt;
  return version;
}

// An empty output is returned as an empty string, and nullopt is kept for a tool that could not be
// run or failed. Callers must tell the two apart. Line breaks inside a folded field stay.
std::optional<std::string> dpkg_deb_field(const DpkgSystem& system, const fs::path& deb,
                                          const std::string& field) {
  const auto ran = run_process({system.dpkg_deb.string(), "--field", deb.string(), field},
                               {{}, dpkg_environment()});
  if (!ran || ran->exit_status != 0) return std::nullopt;
  std::string value = ran->output;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

expected<void, std::string> dpkg_install(const DpkgSystem& system, const fs::path& deb,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> command = {system.dpkg.string()};
  // The extra arguments go before --install, where dpkg reads them as options; the archive comes
  // last, as what the action works on.
  command.insert(command.end(), extra.begin(), extra.end());
  if (is_scratch(system)) {
    command.push_back("--root=" + system.root.string());
    // The log is named too, so an install into a scratch root writes its log there and not in the
    // system's.
    command.push_back("--log=" + (system.root / "var/log/dpkg.log").string());
  }
  command.push_back("--install");
  command.push_back(deb.string());

  const auto ran = run_process(command, {{}, dpkg_environment()});
  if (!ran) return unexpected(std::string(kPackageInstallerFailedPrefix) + ran.error() + ".");
  if (ran->exit_status == 0) return {};
  std::string detail = last_lines(ran->output, 3);
  // dpkg may fail without a word, and the message still needs a reason. Full stops at the end are
  // then stripped, so that the one added below stands alone.
  if (detail.empty()) detail = "dpkg ended with status " + std::to_string(ran->exit_status);
  while (!detail.empty() && detail.back() == '.') detail.pop_back();
  return unexpected(std::string(kPackageInstallerFailedPrefix) + detail + ".");
}

}  // namespace quillmark
