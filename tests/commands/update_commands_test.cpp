#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "support/minisign_tool.hpp"
#include "commands/update_commands.hpp"
#include "updater/updater.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using testing::is_error;
using testing::is_ok;
using testing::MinisignKey;
using testing::TempDir;
using testing::TestApp;

constexpr char kManifestUrl[] = "https://updates.quillmark.test/desktop/latest.json";
constexpr char kPackageUrl[] = "https://updates.quillmark.test/desktop/quillmark-0.7.0";
constexpr std::int64_t kReleaseTime = 1'700'000'000;  // well before any signature made by the tests

// An update server in memory that remembers every request.
class FakeHttp final : public HttpFetcher {
 public:
  void serve(const std::string& url, long status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[url] = HttpResponse{status, {body.begin(), body.end()}};
  }

  expected<HttpResponse, std::string> get(const std::string& url, std::string_view,
                                          std::size_t) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(url);
    const auto it = routes_.find(url);
    if (it == routes_.end()) return unexpected("Could not fetch " + url + ": Couldn't resolve host name.");
    return it->second;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HttpResponse> routes_;
  mutable std::vector<std::string> requests_;
};

// Records what would have been installed; the restart "fails" so the call
// answers and the test can look.
class FakeInstaller final : public PackageInstaller {
 public:
  std::string_view target() const override { return "linux-x86_64"; }
  expected<void, std::string> install(std::span<const std::uint8_t> package, const Verify& verify) override {
    if (auto verified = verify(package); !verified) return verified;
    installed.assign(package.begin(), package.end());
    return {};
  }
  expected<void, std::string> restart() override {
    restarted = true;
    return unexpected(std::string("restart is not possible in this test"));
  }

  std::string installed;
  bool restarted = false;
};

std::string manifest(const std::string& version, const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{)"
         R"("linux-x86_64":{"url":")" + std::string(kPackageUrl) + R"(","signature":")" + signature + R"("}}})";
}

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.endpoints = {kManifestUrl};
    settings.public_key = key.setting();
    settings.windows_install_mode = "passive";
    app.use_updates(updater);
  }

  // A newer release on the server, signed as the release process signs.
  void publish(const std::string& version, const std::string& package_bytes) {
    http.serve(kManifestUrl, 200, manifest(version, key.sign(package_bytes)));
    http.serve(kPackageUrl, 200, package_bytes);
  }

  TempDir dir;
  MinisignKey key{dir.path(), "release"};
  UpdaterSettings settings;
  FakeHttp http;
  FakeInstaller installer;
  Updater updater{settings, "0.6.2", kReleaseTime, http, installer};
  TestApp app;
  const std::string package = "new executable bytes";
};

TEST_F(UpdateCommands, NoNewerRelease) {
  for (const char* version : {"0.6.2", "0.6.1", "v0.6.2", "0.6.2-rc.9", "0.6.2+rebuild.1", "0.5.99"}) {
    publish(version, package);
    EXPECT_TRUE(is_ok(app.call("check_for_update"), "null")) << version;
    EXPECT_TRUE(is_error(app.call("install_update"), "You already have the latest version.")) << version;
  }
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, NewerReleaseIsOfferedInstalledAndRestartedInto) {
  publish("v0.7.0-beta.1", package);
  EXPECT_TRUE(is_ok(app.call("check_for_update"), R"({"version":"v0.7.0-beta.1","current":"0.6.2"})"));
  EXPECT_TRUE(installer.installed.empty());

  const auto answer = app.call("install_update");
  EXPECT_TRUE(is_error(answer, "The update was installed, but the application could not restart: "
                               "restart is not possible in this test"));
  EXPECT_EQ(installer.installed, package);
  EXPECT_TRUE(installer.restarted);
}

TEST_F(UpdateCommands, PackagesThatFailTheSignatureAreNeverInstalled) {
  TempDir other_dir;
  const MinisignKey other(other_dir.path(), "other");
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    const char* error;
  };
  const Case cases[] = {
      {"tampered package", key.sign(package), package + "!", "The update's signature does not match the package."},
      {"another key", other.sign(package), package,
       "The update was signed with another key than this application trusts."},
      {"garbage signature", "bm90IGEgc2lnbmF0dXJl", package,
       "The update's signature is not a valid minisign signature."},
      // A genuine package of an older release offered under a newer version:
      // its signed timestamp gives it away.
      {"older release replayed", key.sign(package, "timestamp:1600000000\tfile:quillmark"),
       package, "The update is older than the running version."},
      {"no signing time", key.sign(package, "release 0.7.0"), package,
       "The update's signature carries no signing time."},
  };
  for (const Case& c : cases) {
    http.serve(kManifestUrl, 200, manifest("0.7.0", c.signature));
    http.serve(kPackageUrl, 200, c.served);
    EXPECT_TRUE(is_error(app.call("install_update"), c.error)) << c.what;
  }
  EXPECT_TRUE(installer.installed.empty());
  EXPECT_FALSE(installer.restarted);
}

TEST_F(UpdateCommands, ServerFailuresPassTheirTextOn) {
  publish("0.7.0", package);
  for (const auto& [status, text] : {std::pair{404L, "404 Not Found"}, std::pair{500L, "500 Internal Server Error"},
                                     std::pair{599L, "599"}}) {
    http.serve(kPackageUrl, status, "<html>error page</html>");
    EXPECT_TRUE(is_error(app.call("install_update"), std::string("Download request failed with status: ") + text));
  }
  http.serve(kManifestUrl, 503, "busy");
  EXPECT_TRUE(is_error(app.call("check_for_update"),
                       "Update manifest request failed with status: 503 Service Unavailable"));
  http.serve(kManifestUrl, 200, R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  EXPECT_TRUE(is_error(app.call("check_for_update"), "The update manifest has no package for linux-x86_64."));
  EXPECT_TRUE(is_error(app.call("install_update"), "The update manifest has no package for linux-x86_64."));
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, UnusableSettingsAndAddressesFailBeforeAnyInstall) {
  // A download address that is not https, even in a manifest served over https.
  http.serve(kManifestUrl, 200,
             R"({"version":"0.7.0","url":"http://updates.quillmark.test/q","signature":")" + key.sign(package) +
                 R"("})");
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The update's download address must use https: http://updates.quillmark.test/q"));

  settings.endpoints = {"http://updates.quillmark.test/desktop/latest.json"};
  EXPECT_TRUE(is_error(app.call("check_for_update"),
                       "The update endpoint must use https: http://updates.quillmark.test/desktop/latest.json"));
  settings.endpoints = {kManifestUrl};
  settings.public_key = "not a key";
  EXPECT_TRUE(is_error(app.call("install_update"), "The updater's public key is not a valid minisign public key."));
  EXPECT_EQ(http.requests(), std::vector<std::string>{kManifestUrl});
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, InstallIsRefusedWhileRecordingWithoutAnyNetworkTraffic) {
  publish("0.7.0", package);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto guard = app.state().lock();
    ASSERT_TRUE(guard);
    **guard = ActiveCapture{"1765800000000", "/nowhere", std::chrono::steady_clock::now(), stop,
                            CaptureThread([stop] {
                              while (!stop->load()) std::this_thread::yield();
                              return CaptureEnd::Complete;
                            }),
                            std::make_shared<CaptureLevels>(), nullptr};
  }
  EXPECT_TRUE(is_error(app.call("install_update"), "Finish the recording first, then update."));
  EXPECT_TRUE(http.requests().empty());
  {
    auto guard = app.state().lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(**guard) << "the capture goes on untouched";
    auto active = std::move(**guard);
    (**guard).reset();
    active->stop_requested->store(true);
    EXPECT_TRUE(active->thread.join().has_value());
  }

  // A poisoned lock: the capture state is unknown, so nothing may be replaced.
  try {
    auto guard = app.state().lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(is_error(app.call("install_update"), "Finish the recording first, then update."));
  EXPECT_TRUE(http.requests().empty());
  EXPECT_TRUE(installer.installed.empty());
  // Checking does not look at the capture state.
  EXPECT_TRUE(is_ok(app.call("check_for_update"), R"({"version":"0.7.0","current":"0.6.2"})"));
}

TEST(UpdateCommandsWithoutUpdater, AnswerThatUpdatesAreUnavailable) {
  TestApp app;
  EXPECT_TRUE(is_error(app.call("check_for_update"), "Updates are not available in this build."));
  EXPECT_TRUE(is_error(app.call("install_update"), "Updates are not available in this build."));
}

TEST(UpdaterOptions, AllowDowngradesOffersAnyDifferentVersion) {
  TempDir dir;
  const MinisignKey key(dir.path(), "release");
  UpdaterSettings settings{{kManifestUrl}, key.setting(), "passive"};
  FakeHttp http;
  FakeInstaller installer;
  const Updater updater(settings, "0.6.2", kReleaseTime, http, installer, {.allow_downgrades = true});
  const std::string old_package = "old";
  http.serve(kPackageUrl, 200, old_package);
  for (const auto& [version, offered] :
       {std::pair{"0.6.2", false}, std::pair{"0.6.1", true}, std::pair{"0.6.2+b", true}}) {
    http.serve(kManifestUrl, 200,
               manifest(version, key.sign(old_package, "timestamp:1000")));
    auto session = updater.build();
    ASSERT_TRUE(session);
    auto offer = session->check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->has_value(), offered) << version;
    if (*offer) {
      EXPECT_TRUE(session->download_and_install(**offer)) << version;
    }
  }
  EXPECT_EQ(installer.installed, old_package);
}

}  // namespace
}  // namespace quillmark
