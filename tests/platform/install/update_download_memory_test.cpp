// A whole update as the Linux app runs it (libcurl, the self-contained
// installer, the updater) against the local HTTPS server, watching this
// process's peak memory: a package is written to disk and hashed as it
// arrives, so even a gigabyte costs no more than a few buffers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/http/curl/curl_test_trust.hpp"
#include "platform/install/linux/linux_package_installer.hpp"
#include "support/local_https_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/package_bytes.hpp"
#include "support/test_app.hpp"
#include "updater/updater.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint64_t kGigabyte = std::uint64_t{1} << 30U;
constexpr std::uint64_t kPeakBound = std::uint64_t{32} << 20U;
constexpr std::int64_t kReleaseTime = 1'700'000'000;  // before any signature the test makes
constexpr char kFileName[] = "quillmark-0.7.0-linux-x86_64";

// The most this process has had in memory so far (VmHWM), in bytes.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}

std::string manifest(const std::string& url, const std::string& signature) {
  return R"({"version":"0.7.0","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" +
         signature + R"("}}})";
}

class UpdateDownloadMemory : public ::testing::Test {
 protected:
  UpdateDownloadMemory() {
    fs::create_directories(root / "desktop");
    fs::create_directories(app);
    testing::write_file(exe, "old build");
  }

  // Offers the package at `path` of the server, signed with `signature`,
  // and runs the install as install_update does.
  expected<void, std::string> update_from(const std::string& path, const std::string& signature) {
    testing::write_file(root / "desktop" / "latest.json",
                        manifest(server.url("good", path), signature));
    const UpdaterSettings settings{{server.url("good", "/desktop/latest.json")}, key.setting(), ""};
    const CurlHttpFetcher http(
        std::make_shared<CurlTestTrust>(server.ca_file().string(), server.resolve()));
    LinuxPackageInstaller installer(
        LinuxInstallation{exe, {exe.string()}, "quillmark", dir.path() / "cache"});
    const Updater updater(settings, RunningBuild{"0.6.2", kReleaseTime, {"quillmark", "Quillmark"}},
                          http, installer);
    auto offer = updater.check();
    if (!offer) return unexpected(offer.error());
    if (!*offer) return unexpected(std::string("no update offered"));
    return updater.install(**offer, [] { return expected<void, std::string>(); });
  }

  TempDir dir;
  fs::path root = dir.path() / "root";
  fs::path app = dir.path() / "app";
  fs::path exe = app / "quillmark";
  testing::LocalHttpsServer server{dir.path(), root};
  testing::MinisignKey key{dir.path(), "release"};
};

TEST_F(UpdateDownloadMemory, AGigabyteBodyStaysWithinABoundedPeak) {
  // Signed under the right name, over other bytes: the whole body is
  // fetched, written and hashed before the signature can tell.
  const std::string signature = key.sign_as(kFileName, "not this package");
  const auto started = std::chrono::steady_clock::now();
  const auto installed = update_from("/big?bytes=" + std::to_string(kGigabyte), signature);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The update's signature does not match the package.");
  const std::uint64_t peak = peak_resident_bytes();
  std::printf("1 GiB update body: peak resident %.1f MiB, %.1f s\n",
              static_cast<double>(peak) / (1U << 20U), seconds);
  EXPECT_LT(peak, kPeakBound) << "peak resident bytes";
  EXPECT_EQ(testing::read_file(exe), "old build");
  for (const auto& entry : fs::directory_iterator(app))
    EXPECT_EQ(entry.path(), exe) << "left behind";
}

TEST_F(UpdateDownloadMemory, AValidPackageTakesTheSamePathIntoPlace) {
  // Large enough to come in many pieces.
  const std::string package = testing::elf_executable(std::string(std::size_t{8} << 20U, 'n'));
  testing::write_file(root / kFileName, package);
  const auto installed = update_from(std::string("/") + kFileName, key.sign_as(kFileName, package));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(testing::read_file(exe) == package) << "the executable was not replaced";
}

}  // namespace
}  // namespace quillmark
