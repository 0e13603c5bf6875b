#pragma once

// A scratch Debian system for the install tests: its own package database
// under a temporary root, the real dpkg working on it, and .deb files made
// by dpkg-deb. The machine's own package database is never touched.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/install/linux/run_process.hpp"

namespace quillmark::testing {

namespace fs = std::filesystem;

inline std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string run_checked(const std::vector<std::string>& argv) {
  const auto ran = run_process(argv);
  if (!ran) throw std::runtime_error(ran.error());
  if (ran->exit_status != 0) throw std::runtime_error(argv[0] + " failed: " + ran->output);
  return ran->output;
}

// dpkg unpacks into a scratch root as root; a test run by another user
// needs dpkg told not to mind.
inline std::vector<std::string> dpkg_as_tester() {
  std::vector<std::string> dpkg = {"/usr/bin/dpkg"};
  if (::geteuid() != 0) dpkg.push_back("--force-not-root");
  return dpkg;
}

// A scratch Debian system: an empty package database under `root`, and
// .deb files made by dpkg-deb.
class ScratchSystem {
 public:
  explicit ScratchSystem(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "var/lib/dpkg/info");
    fs::create_directories(root_ / "var/lib/dpkg/updates");
    fs::create_directories(root_ / "var/log");
    write(root_ / "var/lib/dpkg/status", "");
  }

  // quillmark_VERSION_amd64.deb holding /usr/bin/quillmark with `program`.
  // With `preinst`, the package carries that pre-installation script.
  fs::path make_deb(const fs::path& work, const std::string& version, std::string_view program,
                    const std::string& package = "quillmark", const std::string& relations = "",
                    std::string_view preinst = "") const {
    const fs::path tree = work / ("tree-" + package + "-" + version);
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/bin");
    write(tree / "DEBIAN/control",
          "Package: " + package + "\nVersion: " + version +
              "\nArchitecture: amd64\nMaintainer: Tests <tests@quillmark.test>\n"
              "Description: scratch package\n" +
              relations);
    const std::string file = package == "quillmark" ? "quillmark" : package;
    write(tree / "usr/bin" / file, program);
    fs::permissions(tree / "usr/bin" / file, fs::perms(0755));
    if (!preinst.empty()) {
      write(tree / "DEBIAN/preinst", preinst);
      fs::permissions(tree / "DEBIAN/preinst", fs::perms(0755));
    }
    const fs::path deb = work / (package + "_" + version + "_amd64.deb");
    run_checked(
        {"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
    return deb;
  }

  void install(const fs::path& deb) const {
    auto argv = dpkg_as_tester();
    argv.insert(argv.end(),
                {"--root=" + root_.string(), "--log=" + (root_ / "var/log/dpkg.log").string(),
                 "--install", deb.string()});
    run_checked(argv);
  }

  std::string installed_version(const std::string& package = "quillmark") const {
    const auto ran =
        run_process({"/usr/bin/dpkg-query", "--admindir=" + (root_ / "var/lib/dpkg").string(),
                     "--show", "--showformat=${db:Status-Abbrev}${Version}", package});
    return ran && ran->exit_status == 0 ? ran->output : std::string();
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

}  // namespace quillmark::testing
