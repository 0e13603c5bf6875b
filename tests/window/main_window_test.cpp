/*
 * Checks what create_main_window asks of a shell, using a fake that opens no real window. The fake
 * keeps the window spec and the navigation rules it is given, and the test then calls the rules'
 * leave callback itself to see which addresses reach the opener.
 */
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quillmark {
namespace {

class FakeShell final : public Shell {
 public:
  class Opener final : public LinkOpener {
   public:
    void open_url(std::string url) override { opened.push_back(std::move(url)); }
    std::vector<std::string> opened;
  };

  LinkOpener& link_opener() override { return opener; }
  expected<void, std::string> create_window(const WindowSpec& s, NavigationRules r) override {
    spec = s;
    rules = std::move(r);
    return {};
  }
  expected<void, std::string> run_event_loop() override { return {}; }

  Opener opener;
  // Stays empty until create_window is called, which lets a test tell that no window was asked
  // for.
  std::optional<WindowSpec> spec;
  NavigationRules rules;
};

TEST(MainWindow, OpensMainOnTheHostedOriginWithThePolicy) {
  const Settings settings = assemble_settings();
  FakeShell shell;
  ASSERT_TRUE(create_main_window(shell, settings).has_value());
  ASSERT_TRUE(shell.spec.has_value());
  EXPECT_EQ(shell.spec->label, "main");
  EXPECT_EQ(shell.spec->url, settings.hosted_origin);
  EXPECT_EQ(shell.spec->title, "Quillmark");
  EXPECT_EQ(shell.spec->inner_width, 1280);
  EXPECT_EQ(shell.spec->inner_height, 800);
  EXPECT_EQ(shell.spec->min_inner_width, 900);
  EXPECT_EQ(shell.spec->min_inner_height, 600);

  // The rules are the hosted host's; what they send outside reaches the
  // shell's opener at the pace of the opening rate: a user's gesture always,
  // anything else at most once a second.
  EXPECT_EQ(shell.rules.hosted_host, settings.hosted_host);
  // Neither of these two comes from a gesture and they follow at once, so the first opens and the
  // second is dropped: "/b" is missing from the list below. The gestures after them are not held
  // back by the rate.
  shell.rules.leave("https://example.com/a", false);
  shell.rules.leave("https://example.com/b", false);
  shell.rules.leave(settings.hosted_origin + "?desktop-sign-in", true);
  shell.rules.leave("mailto:a@example.com", true);
  // Not the policy's to open: kept pages and cancelled schemes.
  shell.rules.leave(settings.hosted_origin, true);
  shell.rules.leave("tel:123", true);
  EXPECT_EQ(shell.opener.opened,
            (std::vector<std::string>{"https://example.com/a",
                                      settings.hosted_origin + "?desktop-sign-in",
                                      "mailto:a@example.com"}));
}

TEST(MainWindow, HostedOriginThatDoesNotParseStopsWithAppUrl) {
  Settings settings = assemble_settings();
  // Being a URL is not enough: plain http and an https address without a host are refused too. The
  // origin is judged before the shell is asked for a window, so spec stays empty. Each round takes
  // a fresh shell, so that no earlier result can carry over.
  for (const char* origin : {"", "not a url", "http://app.example/", "https:///"}) {
    settings.hosted_origin = origin;
    FakeShell shell;
    const auto created = create_main_window(shell, settings);
    ASSERT_FALSE(created.has_value()) << origin;
    EXPECT_EQ(created.error(), "app url");
    EXPECT_FALSE(shell.spec.has_value());
  }
}

}  // namespace
}  // namespace quillmark
