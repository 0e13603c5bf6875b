#pragma once

// What every HttpFetcher backend must do, as one suite each backend's test
// file instantiates (INSTANTIATE_TEST_SUITE_P(Name, HttpFetcherContract,
// ::testing::Values(backend))). The backend's server is the local HTTPS
// server of tests/support/https_server.py with three listeners: "good" (a
// certificate from the test CA for the host the URLs name), "wronghost" (the
// test CA's certificate for another host) and "untrusted" (self-signed).
// Only the server's made-up answers are used, so it needs no files.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "support/backend_name.hpp"
#include "updater/http_fetcher.hpp"

namespace quillmark::testing {

struct HttpFetcherBackend {
  std::string name;
  // https://HOST:PORT/PATH on the named listener of the backend's server.
  std::function<std::string(const std::string& listener, const std::string& path)> url;
  // A fetcher that trusts the server's test CA (and finds its host).
  std::function<std::unique_ptr<HttpFetcher>()> make;
};

inline std::string PrintToString(const HttpFetcherBackend& backend) {
  return backend.name;
}

class HttpFetcherContract : public ::testing::TestWithParam<HttpFetcherBackend> {
 protected:
  std::string url(const std::string& path, const std::string& listener = "good") const {
    return GetParam().url(listener, path);
  }
  static std::string text_of(const HttpResponse& response) {
    return {response.body.begin(), response.body.end()};
  }

  std::unique_ptr<HttpFetcher> fetcher = GetParam().make();
  static constexpr FetchLimits kLimits{4096, std::chrono::seconds(30)};
};

TEST_P(HttpFetcherContract, AnswersWithTheBodyOfAnyStatus) {
  auto accept = fetcher->get(url("/echo-accept"), "application/octet-stream", kLimits);
  ASSERT_TRUE(accept) << accept.error();
  EXPECT_EQ(accept->status, 200);
  EXPECT_EQ(text_of(*accept), "application/octet-stream");

  // Up to the limit, to the byte.
  auto full = fetcher->get(url("/big?bytes=4096"), "*/*", kLimits);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->body.size(), 4096U);

  // An answer with a failing status is still an answer: the caller words it.
  for (const long status : {404L, 500L, 503L}) {
    auto answer = fetcher->get(url("/status/" + std::to_string(status)), "*/*", kLimits);
    ASSERT_TRUE(answer) << status << ": " << answer.error();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(text_of(*answer), "status page");
  }

  // Redirects are followed while they stay on https.
  const std::string target = url("/echo-accept");
  auto redirected = fetcher->get(url("/redirect?to=" + target), "application/json", kLimits);
  ASSERT_TRUE(redirected) << redirected.error();
  EXPECT_EQ(redirected->status, 200);
  EXPECT_EQ(text_of(*redirected), "application/json");
}

TEST_P(HttpFetcherContract, StreamsTheBodyToTheSinkPieceByPiece) {
  constexpr std::size_t kBytes = std::size_t{3} << 20U;
  const FetchLimits limits{kBytes, std::chrono::seconds(30)};
  std::string body;
  std::size_t pieces = 0;
  auto status = fetcher->get_to(url("/big?bytes=" + std::to_string(kBytes)), "*/*", limits,
                                [&](std::span<const std::uint8_t> piece) {
                                  ++pieces;
                                  EXPECT_FALSE(piece.empty());
                                  body.append(piece.begin(), piece.end());
                                  return expected<void, std::string>();
                                });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(body, std::string(kBytes, 'x'));
  EXPECT_GT(pieces, 1U) << "the whole body in one piece was held in memory";

  // The body of a failing status goes the same way.
  std::string page;
  auto failing =
      fetcher->get_to(url("/status/404"), "*/*", limits, [&](std::span<const std::uint8_t> piece) {
        page.append(piece.begin(), piece.end());
        return expected<void, std::string>();
      });
  ASSERT_TRUE(failing) << failing.error();
  EXPECT_EQ(*failing, 404);
  EXPECT_EQ(page, "status page");

  // A sink that cannot take a piece (a full disk) stops the fetch with its
  // own words, and is given nothing more.
  std::size_t after_refusal = 0;
  bool refused = false;
  auto stopped = fetcher->get_to(url("/big?bytes=" + std::to_string(kBytes)), "*/*", limits,
                                 [&](std::span<const std::uint8_t>) -> expected<void, std::string> {
                                   if (refused) ++after_refusal;
                                   refused = true;
                                   return unexpected(std::string("No space left on the disk."));
                                 });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "No space left on the disk.");
  EXPECT_EQ(after_refusal, 0U);
}

TEST_P(HttpFetcherContract, RefusesWhatIsNotACompleteAnswerOverVerifiedHttps) {
  std::string http_url = url("/echo-accept");
  http_url.replace(0, std::string("https").size(), "http");
  struct Case {
    const char* what;
    std::string url;
    const char* error_contains;
  };
  const Case cases[] = {
      {"http address", http_url, ""},
      {"redirect to http", url("/redirect?to=" + http_url), ""},
      {"self-signed certificate", url("/echo-accept", "untrusted"), "certificate"},
      // (Windows and curl name the certificate; Wine's WinHTTP says only
      // that the secure connection failed.)
      {"certificate for another host", url("/echo-accept", "wronghost"), ""},
      {"body cut short", url("/truncated"), ""},
      {"larger than allowed", url("/big?bytes=5000"), "larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    auto answer = fetcher->get(c.url, "*/*", kLimits);
    ASSERT_FALSE(answer) << c.what << ": status " << answer->status << ", " << answer->body.size()
                         << " bytes";
    EXPECT_TRUE(answer.error().starts_with("Could not fetch " + c.url + ": ")) << answer.error();
    EXPECT_NE(answer.error().find(c.error_contains), std::string::npos)
        << c.what << ": " << answer.error();
    EXPECT_TRUE(answer.error().ends_with(".")) << answer.error();
  }
}

// A redirect to a local file never reads it: refused, or (Wine's WinHTTP)
// taken as a path on the same https server, which has no such page.
TEST_P(HttpFetcherContract, ARedirectToAFileNeverReadsIt) {
  const std::string to_file = url("/redirect?to=file:///etc/passwd");
  auto answer = fetcher->get(to_file, "*/*", kLimits);
  if (answer) {
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(text_of(*answer), "not found");
  } else {
    EXPECT_TRUE(answer.error().starts_with("Could not fetch " + to_file + ": ")) << answer.error();
  }
}

TEST_P(HttpFetcherContract, GivesUpOnAServerThatTricklesPastTheDeadline) {
  // A byte every tenth of a second never trips a stall limit.
  const std::string slow = url("/trickle?bytes=1000&every=0.1");
  auto answer = fetcher->get(slow, "*/*", {kLimits.max_bytes, std::chrono::seconds(2)});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), fetch_deadline_message(slow, std::chrono::seconds(2)));

  // The same pace, finished within the time allowed, is an answer.
  auto arrived = fetcher->get(url("/trickle?bytes=5&every=0.1"), "*/*", kLimits);
  ASSERT_TRUE(arrived) << arrived.error();
  EXPECT_EQ(text_of(*arrived), "xxxxx");
}

}  // namespace quillmark::testing
