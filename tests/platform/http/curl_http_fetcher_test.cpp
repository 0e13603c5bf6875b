#include <gtest/gtest.h>

#include <memory>

#include "platform/http/curl/curl_http_fetcher.hpp"
#include "support/local_https_server.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

using testing::LocalHttpsServer;
using testing::TempDir;

std::string text_of(const HttpResponse& response) { return {response.body.begin(), response.body.end()}; }

class CurlFetcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    std::filesystem::create_directories(dir->path() / "root" / "desktop");
    std::ofstream(dir->path() / "root" / "desktop" / "latest.json") << R"({"version":"0.7.0"})";
    server = new LocalHttpsServer(dir->path(), dir->path() / "root");
  }
  static void TearDownTestSuite() {
    delete server;
    delete dir;
  }

  static CurlHttpFetcher trusting_test_ca() {
    return CurlHttpFetcher(CurlTestTrust{server->ca_file().string(), server->resolve()});
  }

  static inline TempDir* dir = nullptr;
  static inline LocalHttpsServer* server = nullptr;
  static constexpr FetchLimits kLimit{1 << 20, std::chrono::seconds(30)};
};

TEST_F(CurlFetcher, FetchesOverVerifiedHttpsAndReportsEveryStatus) {
  const auto fetcher = trusting_test_ca();
  auto manifest = fetcher.get(server->url("good", "/desktop/latest.json"), "application/json", kLimit);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(text_of(*manifest), R"({"version":"0.7.0"})");

  auto accept = fetcher.get(server->url("good", "/echo-accept"), "application/octet-stream", kLimit);
  ASSERT_TRUE(accept);
  EXPECT_EQ(text_of(*accept), "application/octet-stream");

  // An answer with a failing status is still an answer; the caller words it.
  for (const long status : {404L, 500L}) {
    auto answer = fetcher.get(server->url("good", "/status/" + std::to_string(status)), "*/*", kLimit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
  }
  auto missing = fetcher.get(server->url("good", "/desktop/nothing-here"), "*/*", kLimit);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // Redirects are followed while they stay on https.
  const std::string target = server->url("good", "/desktop/latest.json");
  auto redirected = fetcher.get(server->url("good", "/redirect?to=" + target), "application/json", kLimit);
  ASSERT_TRUE(redirected) << redirected.error();
  EXPECT_EQ(text_of(*redirected), R"({"version":"0.7.0"})");
}

TEST_F(CurlFetcher, RefusesWhatIsNotVerifiedHttps) {
  const auto fetcher = trusting_test_ca();
  const std::string http_url = "http://updates.quillmark.test:" +
                               server->url("good", "").substr(server->url("good", "").rfind(':') + 1) +
                               "/desktop/latest.json";
  struct Case {
    const char* what;
    std::string url;
    const char* error_contains;
  };
  const Case cases[] = {
      {"http endpoint", http_url, "not supported"},
      {"redirect to http", server->url("good", "/redirect?to=" + http_url), "not supported"},
      {"redirect to file", server->url("good", "/redirect?to=file:///etc/passwd"), "not supported"},
      {"untrusted certificate", server->url("untrusted", "/desktop/latest.json"), "certificate"},
      {"certificate for another host", server->url("wronghost", "/desktop/latest.json"), "updates.quillmark.test"},
      {"truncated body", server->url("good", "/truncated"), "990 bytes remaining"},
      {"larger than allowed", server->url("good", "/big?bytes=5000"), "larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    auto answer = fetcher.get(c.url, "*/*", {4096, std::chrono::seconds(30)});
    ASSERT_FALSE(answer) << c.what;
    EXPECT_TRUE(answer.error().starts_with("Could not fetch " + c.url + ": ")) << answer.error();
    EXPECT_NE(answer.error().find(c.error_contains), std::string::npos) << c.what << ": " << answer.error();
  }
}

TEST_F(CurlFetcher, GivesUpOnAServerThatTricklesPastTheDeadline) {
  const auto fetcher = trusting_test_ca();
  // A byte every tenth of a second never trips the stall limit.
  const std::string slow = server->url("good", "/trickle?bytes=1000&every=0.1");
  auto answer = fetcher.get(slow, "*/*", {kLimit.max_bytes, std::chrono::seconds(2)});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The download took too long and was stopped: " + slow + " did not arrive within 2 seconds.");

  // The same pace, finished within the time allowed, is an answer.
  const std::string short_slow = server->url("good", "/trickle?bytes=5&every=0.1");
  auto arrived = fetcher.get(short_slow, "*/*", {kLimit.max_bytes, std::chrono::seconds(30)});
  ASSERT_TRUE(arrived) << arrived.error();
  EXPECT_EQ(text_of(*arrived), "xxxxx");
}

}  // namespace
}  // namespace quillmark
