#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace quillmark::testing {
namespace {

enum class Outcome { Stays, Opened, Cancelled };

struct NavCase {
  std::string url;
  Outcome outcome;
};

// Navigates the main frame from the page and waits for the outcome. What is
// cancelled leaves no trace, so a mail link sent after it marks the point by
// which anything it would have opened has been opened.
void expect_navigation(ShellHarness& h, const NavCase& c, const std::string& how, int index) {
  const std::string before = h.uri();
  const JsResult started = h.js(how + "; return true;");
  ASSERT_TRUE(started.ok) << c.url << ": " << started.json;
  switch (c.outcome) {
    case Outcome::Stays:
      EXPECT_TRUE(h.wait_for_page("main", c.url)) << c.url << " (now " << h.uri() << ")";
      return;
    case Outcome::Opened:
      EXPECT_TRUE(ShellHarness::wait_until([&] { return ShellHarness::was_opened(c.url); }))
          << c.url;
      break;
    case Outcome::Cancelled: {
      // Let the cancelled navigation settle first: a second one started
      // while the first is still being decided may replace it.
      ShellHarness::spin_for(std::chrono::milliseconds(300));
      ShellHarness::wait_until([&] { return !webkit_web_view_is_loading(h.view()); });
      const std::string marker = "mailto:marker-" + std::to_string(index) + "@example.com";
      ASSERT_TRUE(h.js("location.href = '" + marker + "'; return true;").ok);
      EXPECT_TRUE(ShellHarness::wait_until([&] { return ShellHarness::was_opened(marker); }))
          << c.url << " then " << marker;
      EXPECT_FALSE(ShellHarness::was_opened(c.url)) << c.url;
      break;
    }
  }
  // Give a wrongly allowed load the time to commit before looking.
  ShellHarness::spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h.uri(), before) << c.url;
  EXPECT_FALSE(webkit_web_view_is_loading(h.view()) && h.uri() != before) << c.url;
}

TEST(ShellNavigation, MainFrameNavigationsFollowThePolicy) {
  ShellHarness h;
  const std::string port = env_or_empty("QM_SHELL_TEST_HTTPS_PORT");
  const std::vector<NavCase> cases = {
      {h.hosted("/other.html?tab=1"), Outcome::Stays},
      {h.hosted("/index.html?next=desktop-sign-in"), Outcome::Stays},
      {h.hosted("/index.html?Desktop-Sign-In=1"), Outcome::Stays},
      {h.hosted("/auth?desktop-sign-in"), Outcome::Opened},
      {h.hosted("/auth?a=1&desktop-sign-in=x&b=2"), Outcome::Opened},
      {h.hosted("/auth?desktop%2Dsign%2Din=1"), Outcome::Opened},
      {ShellHarness::plain_http("/index.html"), Outcome::Opened},
      {ShellHarness::other_host("/index.html"), Outcome::Opened},
      {"https://sub.app.localhost:" + port + "/", Outcome::Opened},
      {"mailto:team@example.com?subject=notes", Outcome::Opened},
      {"tel:+15550100", Outcome::Cancelled},
      {"file:///etc/hostname", Outcome::Cancelled},
      {"ftp://app.localhost/", Outcome::Cancelled},
      {"data:text/html,<p>data</p>", Outcome::Cancelled},
      {"about:blank", Outcome::Cancelled},
      {std::string(kLocalOrigin) + "/index.html", Outcome::Cancelled},
  };
  int index = 0;
  for (const NavCase& c : cases) {
    expect_navigation(h, c, "location.href = '" + c.url + "'", index++);
  }
  // A blob: URL of the page's own making.
  const JsResult blob =
      h.js("return URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}));");
  ASSERT_TRUE(blob.ok);
  const std::string blob_url = blob.json.substr(1, blob.json.size() - 2);
  expect_navigation(h, {blob_url, Outcome::Cancelled}, "location.href = '" + blob_url + "'",
                    index++);
  h.screenshot("after-navigation-cases");
}

TEST(ShellNavigation, NewWindowRequestsFollowThePolicyToo) {
  ShellHarness h;
  int index = 100;
  // window.open and target=_blank: kept pages open in the one window, the
  // rest goes to the browser or nowhere.
  const std::string external = ShellHarness::other_host("/index.html?via=open");
  expect_navigation(h, {external, Outcome::Opened}, "window.open('" + external + "')", index++);
  const std::string blank = ShellHarness::other_host("/index.html?via=blank");
  expect_navigation(h,
                    {blank, Outcome::Opened},
                    "const a = document.createElement('a'); a.href = '" + blank +
                        "'; a.target = '_blank'; document.body.appendChild(a); a.click()",
                    index++);
  expect_navigation(h, {"tel:123", Outcome::Cancelled}, "window.open('tel:123')", index++);
  const std::string kept = h.hosted("/other.html?via=open");
  expect_navigation(h, {kept, Outcome::Stays}, "window.open('" + kept + "')", index++);
}

}  // namespace
}  // namespace quillmark::testing
