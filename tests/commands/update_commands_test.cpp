/*
 * Runs check_for_update and install_update through the app against an in-memory server and an
 * installer that only records. The fixture signs package bytes, serves them with a manifest, and
 * the tests compare the command's answer with an expected JSON or error text. Each refusal stops
 * the update at some point between reading the settings and restarting; the server's request log
 * and the installer's recorded fields show how far it got. Because the fake restart fails, even a
 * completed install answers with an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "commands/update_commands.hpp"
#include "support/minisign_tool.hpp"
#include "support/package_bytes.hpp"
#include "support/package_files.hpp"
#include "support/test_app.hpp"
#include "updater/updater.hpp"

namespace quillmark {
namespace {

using testing::is_error;
using testing::is_ok;
using testing::MinisignKey;
using testing::TempDir;
using testing::TestApp;

constexpr char kManifestUrl[] = "https://updates.quillmark.test/desktop/latest.json";
constexpr char kPackageUrl[] = "https://updates.quillmark.test/desktop/package";
// Seconds since the Unix epoch. A signature's signed time is held against it: the replay case
// below signs with 1600000000, which is smaller, and is refused as older than the running version.
constexpr std::int64_t kReleaseTime = 1'700'000'000;  // well before any signature made by the tests
const ReleaseNames kNames{"quillmark", "Quillmark"};

// An update server in memory that remembers every request, and can act
// while a request is being answered (a slow download).
class FakeHttp final : public HttpFetcher {
 public:
  // A second call for the same address replaces the earlier answer, which lets one test step
  // through several manifests or packages.
  void serve(const std::string& url, long status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[url] = HttpResponse{status, {body.begin(), body.end()}};
  }

  expected<long, std::string> get_to(const std::string& url, std::string_view, const FetchLimits&,
                                     const BodySink& sink) const override {
    // The callback and the answer are copied under the lock and used after it is released, so a
    // callback may call serve() or requests() without deadlocking on mutex_.
    std::function<void()> during;
    HttpResponse answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the route is looked up, so a request for an unknown address counts as
      // network traffic too.
      requests_.push_back(url);
      const auto it = routes_.find(url);
      if (it == routes_.end())
        return unexpected("Could not fetch " + url + ": Couldn't resolve host name.");
      answer = it->second;
      if (url == kPackageUrl) during = during_download;
    }
    if (during) during();
    // In pieces, as a network delivers a body.
    std::span<const std::uint8_t> body = answer.body;
    // A body of 2500 bytes arrives as 1000, 1000 and 500; an empty one never reaches the sink. The
    // first error from the sink ends the transfer and is returned in place of the status. Bodies
    // of error answers such as 404 go through the sink as well.
    while (!body.empty()) {
      const auto piece = body.first(std::min<std::size_t>(body.size(), 1000));
      if (auto taken = sink(piece); !taken) return unexpected(std::move(taken.error()));
      body = body.subspan(piece.size());
    }
    return answer.status;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::function<void()> during_download;

 private:
  // Mutable because get_to is const, yet has to lock and to add to the request log.
  mutable std::mutex mutex_;
  std::map<std::string, HttpResponse> routes_;
  mutable std::vector<std::string> requests_;
};

// Records what would have been installed; the restart "fails" so the call
// answers and the test can look.
class FakeInstaller final : public PackageInstaller {
 public:
  expected<PackageKind, std::string> package_kind() const override { return kind; }
  expected<std::unique_ptr<PackageFile>, std::string> create_package_file(
      PackageKind, const std::string&) override {
    return std::make_unique<testing::MemoryPackageFile>();
  }
  // Keeps the order the tests rely on: the file must be committed, then verify accepts it, then
  // before_commit agrees, and only then are the bytes recorded. A refusal at any of these steps
  // leaves `installed` as it was, so an empty string shows that nothing was installed.
  expected<void, std::string> install(const VerifiedPackage& package, const Verify& verify,
                                      const BeforeCommit& before_commit) override {
    const auto& file = dynamic_cast<const testing::MemoryPackageFile&>(package.file);
    if (!file.committed()) return unexpected(std::string("installed before it was committed"));
    if (auto verified = verify(package.file); !verified) return verified;
    if (auto go_on = before_commit(); !go_on) return go_on;
    installed = file.bytes();
    installed_as = package.file_name;
    // Runs after the bytes are recorded but before install returns, so a test can change the app's
    // state between the installation and the restart.
    if (after_install) after_install();
    return {};
  }
  expected<void, std::string> restart() override {
    restarted = true;
    return unexpected(std::string("restart is not possible in this test"));
  }

  expected<PackageKind, std::string> kind = PackageKind::LinuxExecutable;
  std::function<void()> after_install;
  std::string installed;
  std::string installed_as;
  bool restarted = false;
};

// Builds a manifest with a single platform entry. The arguments are pasted in without escaping, so
// they must not contain quotes or backslashes.
std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& key = "linux-x86_64") {
  return R"({"version":")" + version +
         R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{")" + key +
         R"(":{"url":")" + std::string(kPackageUrl) + R"(","signature":")" + signature + R"("}}})";
}

// A capture in the shared state, as start_audio_capture leaves it; stopped
// and joined when the object goes.
class RunningCapture {
 public:
  explicit RunningCapture(AudioCaptureState& state) : state_(state) {
    auto guard = state_.lock();
    if (!guard) throw std::runtime_error("capture state poisoned");
    // A local copy of the pointer lets the thread's lambda hold the flag itself instead of `this`.
    // The flag is the same one stored in the ActiveCapture, so setting stop_requested ends the
    // loop.
    auto stop = stop_;
    **guard = ActiveCapture{"1765800000000",
                            "/nowhere",
                            std::chrono::steady_clock::now(),
                            stop,
                            CaptureThread([stop] {
                              while (!stop->load()) std::this_thread::yield();
                              return CaptureEnd::Complete;
                            }),
                            std::make_shared<CaptureLevels>(),
                            nullptr};
  }
  // Joins while still holding the state's lock. That cannot deadlock, because the thread's body
  // only reads the flag and never takes the lock.
  ~RunningCapture() {
    auto guard = state_.lock();
    if (!guard || !**guard) return;
    // Moving from an optional leaves it engaged, so the slot is also reset; otherwise the state
    // would still look like a recording.
    auto active = std::move(**guard);
    (**guard).reset();
    // Must come before the join: the thread loops until it sees the flag, so joining first would
    // wait forever.
    active->stop_requested->store(true);
    static_cast<void>(active->thread.join());
  }
  RunningCapture(const RunningCapture&) = delete;
  RunningCapture& operator=(const RunningCapture&) = delete;

  // True while the state holds a capture. A poisoned lock gives false as well.
  bool still_running() {
    auto guard = state_.lock();
    return guard && **guard;
  }

 private:
  AudioCaptureState& state_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Holds one signing key, server, installer, updater and app per test. Declaration order matters:
// the key is made in dir's folder, and the updater is built from settings, http and installer, so
// those come before it. The app is declared after the updater it uses and is therefore destroyed
// first.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The updater was constructed before these fields are filled, and some tests change them again
    // later, so it has to read this very object at each call and not a copy taken at construction.
    settings.endpoints = {kManifestUrl};
    settings.public_key = key.setting();
    settings.windows_install_mode = "passive";
    app.use_updates(updater);
  }

  // A newer release on the server, signed as the release process signs:
  // under its release file name.
  void publish(const std::string& version, const std::string& package_bytes,
               const std::string& signed_as, const std::string& platform = "linux-x86_64") {
    // The signature covers both the bytes and the file name, so a test can sign under one name and
    // publish under a different version or platform.
    http.serve(kManifestUrl, 200,
               manifest(version, key.sign_as(signed_as, package_bytes), platform));
    http.serve(kPackageUrl, 200, package_bytes);
  }
  // Signs under the Linux executable's file name, without a leading "v": "v0.7.0-beta.1" is signed
  // as "quillmark-0.7.0-beta.1-linux-x86_64", while the manifest keeps the "v".
  void publish(const std::string& version, const std::string& package_bytes) {
    publish(version, package_bytes,
            "quillmark-" + std::string(version.starts_with('v') ? version.substr(1) : version) +
                "-linux-x86_64");
  }

  // Looks through the whole request log since the fixture was made, not just the latest call.
  bool package_downloaded() const {
    const auto requests = http.requests();
    return std::find(requests.begin(), requests.end(), kPackageUrl) != requests.end();
  }

  TempDir dir;
  MinisignKey key{dir.path(), "release"};
  UpdaterSettings settings;
  FakeHttp http;
  FakeInstaller installer;
  Updater updater{settings, RunningBuild{"0.6.2", kReleaseTime, kNames}, http, installer};
  TestApp app;
  const std::string package = testing::elf_executable("new executable");
};

TEST_F(UpdateCommands, NoNewerRelease) {
  for (const char* version :
       {"0.6.2", "0.6.1", "v0.6.2", "0.6.2-rc.9", "0.6.2+rebuild.1", "0.5.99"}) {
    publish(version, package);
    EXPECT_TRUE(is_ok(app.call("check_for_update"), "null")) << version;
    EXPECT_TRUE(is_error(app.call("install_update"), "You already have the latest version."))
        << version;
  }
  EXPECT_TRUE(installer.installed.empty());
}

// Checking alone must not install, so the installer is looked at between the two commands. The
// offer repeats the manifest's version with its "v", while the installed file name is without it.
TEST_F(UpdateCommands, NewerReleaseIsOfferedInstalledAndRestartedInto) {
  publish("v0.7.0-beta.1", package);
  EXPECT_TRUE(
      is_ok(app.call("check_for_update"), R"({"version":"v0.7.0-beta.1","current":"0.6.2"})"));
  EXPECT_TRUE(installer.installed.empty());

  const auto answer = app.call("install_update");
  EXPECT_TRUE(is_error(answer,
                       "The update was installed, but the application could not restart: "
                       "restart is not possible in this test"));
  EXPECT_EQ(installer.installed, package);
  EXPECT_EQ(installer.installed_as, "quillmark-0.7.0-beta.1-linux-x86_64");
  EXPECT_TRUE(installer.restarted);
}

TEST_F(UpdateCommands, APackageManagedInstallationTakesItsDebianPackage) {
  // The kind reported by the installer selects both the manifest key, "linux-x86_64-deb", and the
  // expected file name, "quillmark_0.7.0_amd64.deb", which has underscores where the executable's
  // name has hyphens.
  installer.kind = PackageKind::DebianPackage;
  const std::string deb = testing::debian_archive("data");
  // Only the entry for its kind serves it; the executable's entry is not it.
  http.serve(kManifestUrl, 200,
             manifest("0.7.0", key.sign_as("quillmark-0.7.0-linux-x86_64", package)));
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The update manifest has no package for linux-x86_64-deb."));

  publish("0.7.0", deb, "quillmark_0.7.0_amd64.deb", "linux-x86_64-deb");
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The update was installed, but the application could not "
                       "restart: restart is not possible in this test"));
  EXPECT_EQ(installer.installed, deb);
  EXPECT_EQ(installer.installed_as, "quillmark_0.7.0_amd64.deb");
}

// A legacy minisign signature is made over the whole file, while the newer form is made over its
// hash and can be checked piece by piece. That is why size matters only for the legacy form.
TEST_F(UpdateCommands, LegacySignaturesAreTakenForSmallPackagesOnly) {
  const std::string name = "quillmark-0.7.0-linux-x86_64";
  const auto publish_legacy = [&](const std::string& bytes) {
    http.serve(kManifestUrl, 200,
               manifest("0.7.0", testing::to_base64(key.signature_file(bytes, "", true, name))));
    http.serve(kPackageUrl, 200, bytes);
  };
  publish_legacy(package);
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The update was installed, but the application could not restart: "
                       "restart is not possible in this test"));
  EXPECT_EQ(installer.installed, package);

  // The first half recorded a package; without clearing it the last check would fail even though
  // the large one was refused.
  installer.installed.clear();
  // The filler alone is as long as the limit, so the ELF bytes around it push the package over.
  publish_legacy(testing::elf_executable(std::string(kLegacySignedMaxBytes, 'n')));
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The update is signed in minisign's legacy form, which this updater checks "
                       "only for packages of up to 16 MiB, and this package is larger."));
  EXPECT_TRUE(installer.installed.empty());
}

// Each case breaks one thing about the signature or the package. What the signature alone reveals
// (its key, form, file name and signing time) must be refused before the download; a mismatch with
// the bytes, or the wrong kind of executable, can only show once the package has arrived.
// `downloaded` pins down which of the two it is.
TEST_F(UpdateCommands, PackagesThatFailTheSignatureAreNeverInstalled) {
  TempDir other_dir;
  const MinisignKey other(other_dir.path(), "other");
  const std::string name = "quillmark-0.7.0-linux-x86_64";
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    std::string error;
    bool downloaded;  // whether the refusal needed the package
  };
  const Case cases[] = {
      {"tampered package", key.sign_as(name, package), package + "!",
       "The update's signature does not match the package.", true},
      {"another key", other.sign_as(name, package), package,
       "The update was signed with another key than this application trusts.", false},
      {"garbage signature", "bm90IGEgc2lnbmF0dXJl", package,
       "The update's signature is not a valid minisign signature.", false},
      // The manifest is not signed; the signed file name tells which release
      // and platform a package is for.
      {"the Windows installer as the Linux package",
       key.sign_as("Quillmark-0.7.0-windows-x86_64-setup.exe", testing::pe_executable()),
       testing::pe_executable(),
       "The update's signature is for another version or platform: it was signed for "
       "\"Quillmark-0.7.0-windows-x86_64-setup.exe\", and this installation needs \"" +
           name + "\".",
       false},
      {"an older version's package under the newer version",
       key.sign_as("quillmark-0.6.1-linux-x86_64", package), package,
       "The update's signature is for another version or platform: it was signed for "
       "\"quillmark-0.6.1-linux-x86_64\", and this installation needs \"" +
           name + "\".",
       false},
      {"no file name", key.sign(package, "timestamp:1900000000"), package,
       "The update's signature names no file, so it cannot show which version and platform it is "
       "for.",
       false},
      // A genuine package of an older release line signed under a newer
      // version: its signed timestamp gives it away.
      {"older release replayed", key.sign(package, "timestamp:1600000000\tfile:" + name), package,
       "The update is older than the running version.", false},
      {"no signing time", key.sign(package, "release file:" + name), package,
       "The update's signature carries no signing time.", false},
      // Signed under the right name, but not what that name promises.
      {"the wrong file under the right name", key.sign_as(name, testing::pe_executable()),
       testing::pe_executable(), "The update package is not an x86_64 Linux executable.", true},
      {"an executable for another machine", key.sign_as(name, testing::elf_executable("", 183)),
       testing::elf_executable("", 183), "The update package is not an x86_64 Linux executable.",
       true},
  };
  for (const Case& c : cases) {
    http.serve(kManifestUrl, 200, manifest("0.7.0", c.signature));
    http.serve(kPackageUrl, 200, c.served);
    // The log keeps growing from case to case, so only requests added after this point belong to
    // the current one.
    const auto before = http.requests().size();
    EXPECT_TRUE(is_error(app.call("install_update"), c.error)) << c.what;
    const auto requests = http.requests();
    const bool downloaded = std::find(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                      requests.end(), kPackageUrl) != requests.end();
    EXPECT_EQ(downloaded, c.downloaded) << c.what;
  }
  EXPECT_TRUE(installer.installed.empty());
  EXPECT_FALSE(installer.restarted);
}

// The manifest stays good in the loop, so the failure comes from the package request. A status
// with a known reason is shown with it, as in "404 Not Found"; 599 has none and appears as the
// bare number.
TEST_F(UpdateCommands, ServerFailuresPassTheirTextOn) {
  publish("0.7.0", package);
  for (const auto& [status, text] :
       {std::pair{404L, "404 Not Found"}, std::pair{500L, "500 Internal Server Error"},
        std::pair{599L, "599"}}) {
    http.serve(kPackageUrl, status, "<html>error page</html>");
    EXPECT_TRUE(is_error(app.call("install_update"),
                         std::string("Download request failed with status: ") + text));
  }
  http.serve(kManifestUrl, 503, "busy");
  EXPECT_TRUE(is_error(app.call("check_for_update"),
                       "Update manifest request failed with status: 503 Service Unavailable"));
  http.serve(kManifestUrl, 200,
             R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
  EXPECT_TRUE(is_error(app.call("check_for_update"),
                       "The update manifest has no package for linux-x86_64."));
  EXPECT_TRUE(
      is_error(app.call("install_update"), "The update manifest has no package for linux-x86_64."));
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, UnusableSettingsAndAddressesFailBeforeAnyInstall) {
  // A download address that is not https, even in a manifest served over https.
  http.serve(kManifestUrl, 200,
             R"({"version":"0.7.0","url":"http://updates.quillmark.test/q","signature":")" +
                 key.sign_as("quillmark-0.7.0-linux-x86_64", package) + R"("})");
  EXPECT_TRUE(
      is_error(app.call("install_update"),
               "The update's download address must use https: http://updates.quillmark.test/q"));

  // Takes effect on the existing updater, since it reads the fixture's settings at each call.
  settings.endpoints = {"http://updates.quillmark.test/desktop/latest.json"};
  EXPECT_TRUE(is_error(
      app.call("check_for_update"),
      "The update endpoint must use https: http://updates.quillmark.test/desktop/latest.json"));
  settings.endpoints = {kManifestUrl};
  settings.public_key = "not a key";
  EXPECT_TRUE(is_error(app.call("install_update"),
                       "The updater's public key is not a valid minisign public key."));
  // The one entry is the manifest fetched in the first step. The plain http endpoint and the
  // malformed key were therefore refused before any request was sent, and the first step never
  // asked for its http package address.
  EXPECT_EQ(http.requests(), std::vector<std::string>{kManifestUrl});
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands,
       AnInstallationThatCannotUpdateLearnsOfNewVersionsAndSaysWhyItCannotTakeThem) {
  const std::string why =
      "This installation cannot update itself: its folder /opt/quillmark cannot be changed by this "
      "user.";
  // An error in place of a kind: there is no platform key to look for, so the manifest below needs
  // no platforms at all for the check to answer.
  installer.kind = unexpected(why);
  // No entry fits such an installation; the version alone is offered.
  http.serve(kManifestUrl, 200, R"({"version":"0.7.0"})");
  EXPECT_TRUE(is_ok(app.call("check_for_update"), R"({"version":"0.7.0","current":"0.6.2"})"));
  publish("0.7.0", package);
  // The command passes on the installer's reason unchanged, although a fitting package is now on
  // the server.
  EXPECT_TRUE(is_error(app.call("install_update"), why));
  EXPECT_FALSE(package_downloaded());
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, ABuildWithoutAReleaseTimeInstallsNothing) {
  // Differs from the fixture's updater only in having no release time. It replaces that one in the
  // app; checking needs no such time and still works, while installing has nothing to compare the
  // signed time with.
  const Updater timeless(settings, RunningBuild{"0.6.2", std::nullopt, kNames}, http, installer);
  app.use_updates(timeless);
  publish("0.7.0", package);
  EXPECT_TRUE(is_ok(app.call("check_for_update"), R"({"version":"0.7.0","current":"0.6.2"})"));
  EXPECT_TRUE(is_error(
      app.call("install_update"),
      "This build does not know when it was released, so it cannot tell an older update from a "
      "newer one; install the new version by hand."));
  EXPECT_FALSE(package_downloaded());
  EXPECT_TRUE(installer.installed.empty());
}

TEST_F(UpdateCommands, InstallIsRefusedWhileRecordingWithoutAnyNetworkTraffic) {
  publish("0.7.0", package);
  {
    // The inner block ends this recording before the next step, so the refusal further down can
    // come only from the poisoned lock.
    RunningCapture capture(app.state());
    EXPECT_TRUE(is_error(app.call("install_update"), "Finish the recording first, then update."));
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(capture.still_running()) << "the capture goes on untouched";
  }

  // A poisoned lock: the capture state is unknown, so nothing may be replaced.
  try {
    // The throw destroys the guard during unwinding, and that is what poisons the state: later
    // lock() calls give no guard.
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

TEST_F(UpdateCommands, ARecordingStartedDuringTheDownloadStopsTheInstallAndGoesOn) {
  publish("0.7.0", package);
  // An optional lets the callback construct the capture in place, as it can be neither copied nor
  // moved. Being local to the test, it is destroyed before the fixture's app, whose state it
  // refers to.
  std::optional<RunningCapture> capture;
  // Called by FakeHttp when the package is requested, before its first byte is delivered. The
  // state was free when the command began, so a single look at the start would miss this
  // recording; a later one has to catch it before the installer records anything.
  http.during_download = [&] { capture.emplace(app.state()); };
  EXPECT_TRUE(is_error(app.call("install_update"), "Finish the recording first, then update."));
  EXPECT_TRUE(package_downloaded());
  EXPECT_TRUE(installer.installed.empty());
  EXPECT_FALSE(installer.restarted);
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture->still_running());
}

// The recording begins after the installer has taken the package, too late to refuse it. The
// installation stands, and only the restart is left to the user.
TEST_F(UpdateCommands, ARecordingStartedWhileInstallingIsNotCutByTheRestart) {
  publish("0.7.0", package);
  std::optional<RunningCapture> capture;
  installer.after_install = [&] { capture.emplace(app.state()); };
  EXPECT_TRUE(is_error(
      app.call("install_update"),
      "The update was installed; finish the recording, then restart the application to use it."));
  EXPECT_EQ(installer.installed, package);
  EXPECT_FALSE(installer.restarted);
  ASSERT_TRUE(capture);
  EXPECT_TRUE(capture->still_running());
}

// No updater is handed to the app here, so both commands must still answer, with an error.
TEST(UpdateCommandsWithoutUpdater, AnswerThatUpdatesAreUnavailable) {
  TestApp app;
  EXPECT_TRUE(is_error(app.call("check_for_update"), "Updates are not available in this build."));
  EXPECT_TRUE(is_error(app.call("install_update"), "Updates are not available in this build."));
}

// With downgrades allowed, any version that is not the running one is offered, even 0.6.2+b, which
// differs only in build metadata. The signed time of 1000 lies far below kReleaseTime, so these
// installs also show that the age check does not apply in this mode.
TEST(UpdaterOptions, AllowDowngradesOffersAnyDifferentVersion) {
  TempDir dir;
  const MinisignKey key(dir.path(), "release");
  UpdaterSettings settings{{kManifestUrl}, key.setting(), "passive"};
  FakeHttp http;
  FakeInstaller installer;
  const Updater updater(settings, RunningBuild{"0.6.2", kReleaseTime, kNames}, http, installer,
                        {.allow_downgrades = true});
  const std::string old_package = testing::elf_executable("old");
  http.serve(kPackageUrl, 200, old_package);
  for (const auto& [version, offered] :
       {std::pair{"0.6.2", false}, std::pair{"0.6.1", true}, std::pair{"0.6.2+b", true}}) {
    // Signed long ago, but still under its own version's name.
    const std::string name = "quillmark-" + std::string(version) + "-linux-x86_64";
    http.serve(kManifestUrl, 200,
               manifest(version, key.sign(old_package, "timestamp:1000\tfile:" + name)));
    auto session = updater.build();
    ASSERT_TRUE(session);
    // Two layers: the outer result says whether the check worked, the inner one whether it found a
    // version to offer.
    auto offer = session->check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->has_value(), offered) << version;
    if (*offer) {
      const auto installed =
          session->download_and_install(**offer, [] { return expected<void, std::string>(); });
      EXPECT_TRUE(installed) << version << ": " << installed.error();
    }
  }
  EXPECT_EQ(installer.installed, old_package);
}

}  // namespace
}  // namespace quillmark
