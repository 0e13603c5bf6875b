#include "window/offline_reason.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "window/embedded_assets.hpp"

namespace quillmark {
namespace {

// The window names the reason in the offline page's address; the page has
// its own words for each of them, and each reason its own name.
TEST(OfflineReason, TheOfflinePageHasWordsForEveryReason) {
  const std::string page = *embedded_asset(kOfflinePagePath);
  std::set<std::string_view> names;
  for (const OfflineReason reason : {OfflineReason::NoNetwork, OfflineReason::Unreachable,
                                     OfflineReason::Certificate, OfflineReason::ServerError}) {
    const std::string_view name = offline_reason_name(reason);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_NE(page.find("'" + std::string(name) + "': ["), std::string::npos) << name;
    EXPECT_FALSE(offline_reason_description(reason).empty()) << name;
  }
}

TEST(OfflineReason, OnlyServerErrorStatusesFailALoad) {
  for (const unsigned status : {200U, 204U, 301U, 404U, 499U, 600U}) {
    EXPECT_FALSE(is_server_error_status(status)) << status;
  }
  for (const unsigned status : {500U, 502U, 503U, 599U}) {
    EXPECT_TRUE(is_server_error_status(status)) << status;
  }
}

}  // namespace
}  // namespace quillmark
