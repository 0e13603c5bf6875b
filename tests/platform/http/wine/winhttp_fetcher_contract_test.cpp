// The HttpFetcher suite against WinHTTP, cross-built and run under Wine by
// winhttp_contract_wine_test.py, which starts the local HTTPS server and
// tells this program where: QM_HTTPS_SERVER_PORTS ("good PORT wronghost
// PORT untrusted PORT", listeners with certificates for localhost, since
// WinHTTP cannot be told to resolve a name) and QM_HTTPS_SERVER_CA (the
// test CA, a Windows path).

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "common/utf16.hpp"
#include "platform/http/winhttp/winhttp_fetcher.hpp"
#include "platform/http/winhttp/winhttp_test_trust.hpp"
#include "updater/http_fetcher_contract.hpp"

namespace quillmark::testing {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

const std::map<std::string, std::string>& ports() {
  static const std::map<std::string, std::string> parsed = [] {
    std::map<std::string, std::string> by_name;
    std::istringstream words(environment("QM_HTTPS_SERVER_PORTS"));
    std::string name;
    std::string port;
    while (words >> name >> port) by_name[name] = port;
    return by_name;
  }();
  return parsed;
}

HttpFetcherBackend winhttp_backend() {
  return {"WinHttp",
          [](const std::string& listener, const std::string& path) {
            return "https://localhost:" + ports().at(listener) + path;
          },
          []() -> std::unique_ptr<HttpFetcher> {
            return std::make_unique<WinHttpFetcher>(
                std::make_shared<WinHttpTestTrust>(widen(environment("QM_HTTPS_SERVER_CA"))));
          }};
}

INSTANTIATE_TEST_SUITE_P(WinHttp, HttpFetcherContract, ::testing::Values(winhttp_backend()),
                         testing::BackendName());

// (Wine's WinHTTP says only that the secure connection failed, where
// Windows names the untrusted authority.)
TEST(WinHttpFetcherTrust, WithTheSystemStoreAloneRefusesTheTestCa) {
  const WinHttpFetcher release;
  const std::string url = "https://localhost:" + ports().at("good") + "/echo-accept";
  auto answer = release.get(url, "*/*", {4096, std::chrono::seconds(30)});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not fetch " + url + ": ")) << answer.error();
}

TEST(WinHttpFetcherTrust, ACaFileThatCannotBeReadFailsEveryRequest) {
  const WinHttpFetcher fetcher(std::make_shared<WinHttpTestTrust>(L"C:\\no\\such\\ca.pem"));
  const std::string url = "https://localhost:" + ports().at("good") + "/echo-accept";
  auto answer = fetcher.get(url, "*/*", {4096, std::chrono::seconds(30)});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not fetch " + url + ": the test CA file could not be opened.");
}

}  // namespace
}  // namespace quillmark::testing
