// The HttpFetcher suite against libcurl, trusting the local server's test CA
// through the test build's trust.

#include <memory>

#include "platform/http/curl/curl_http_fetcher.hpp"
#include "platform/http/curl/curl_test_trust.hpp"
#include "support/local_https_server.hpp"
#include "support/test_app.hpp"
#include "updater/http_fetcher_contract.hpp"

namespace quillmark::testing {
namespace {

// One server for the whole run, started when the first test asks for it.
const LocalHttpsServer& server() {
  static const TempDir dir;
  static const LocalHttpsServer running = [] {
    std::filesystem::create_directories(dir.path() / "root");
    return LocalHttpsServer(dir.path(), dir.path() / "root");
  }();
  return running;
}

HttpFetcherBackend curl_backend() {
  return {"Curl",
          [](const std::string& listener, const std::string& path) {
            return server().url(listener, path);
          },
          []() -> std::unique_ptr<HttpFetcher> {
            return std::make_unique<CurlHttpFetcher>(
                std::make_shared<CurlTestTrust>(server().ca_file().string(), server().resolve()));
          }};
}

INSTANTIATE_TEST_SUITE_P(Curl, HttpFetcherContract, ::testing::Values(curl_backend()),
                         testing::BackendName());

// The release's fetcher trusts the system's store alone: the test CA's
// server is refused as any unknown one is.
TEST(CurlHttpFetcherTrust, WithTheSystemStoreAloneRefusesTheTestCa) {
  const std::string url = server().url("good", "/echo-accept");
  const CurlHttpFetcher resolving_only(std::make_shared<CurlTestTrust>("", server().resolve()));
  auto answer = resolving_only.get(url, "*/*", {4096, std::chrono::seconds(30)});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("certificate"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace quillmark::testing
