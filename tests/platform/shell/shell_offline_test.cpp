#include <gtest/gtest.h>

#include <filesystem>

#include "shell_harness.hpp"
#include "window/embedded_assets.hpp"

namespace quillmark::testing {
namespace {

// The hosted origin is unreachable at start: the window shows its own
// offline page, which has none of the hosted page's grants; Retry loads the
// hosted root once it can be reached again.
TEST(ShellOffline, UnreachableHostShowsTheOfflinePageAndRetryLoadsTheRoot) {
  const std::filesystem::path down = env_or_empty("QM_SHELL_TEST_DOWN_FLAG");
  std::ofstream(down) << "down\n";
  ShellHarness h(command_table(), nullptr, OpenMain::WithoutWaiting);
  const std::string offline = std::string(kLocalOrigin) + std::string(kOfflinePagePath);
  ASSERT_TRUE(ShellHarness::wait_until([&] {
    return h.uri().starts_with(offline) && !webkit_web_view_is_loading(h.view());
  })) << h.uri();
  ShellHarness::spin_for(std::chrono::milliseconds(300));
  h.screenshot("offline-page");
  EXPECT_EQ(h.js("return document.querySelector('h1').textContent").json,
            R"("Quillmark could not reach the service")");
  EXPECT_EQ(h.js("return self.origin").json, R"("null")");
  const std::string refused = h.invoke("get_app_version");
  EXPECT_NE(refused.find("not allowed on window main"), std::string::npos) << refused;
  EXPECT_EQ(h.js("return Notification.permission").json, R"("denied")");

  std::filesystem::remove(down);
  ASSERT_TRUE(h.click("#retry"));
  EXPECT_TRUE(h.wait_for_page("main", h.hosted("/"))) << h.uri();
  EXPECT_EQ(h.invoke("get_app_version"), R"({"ok":"0.6.2"})");
}

}  // namespace
}  // namespace quillmark::testing
