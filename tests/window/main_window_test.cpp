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
  expected<void, std::string> create_window(const WindowSpec& s, NavigationHandler allow,
                                            FrameContentTest frame_content) override {
    spec = s;
    on_navigation = std::move(allow);
    may_be_frame_content = std::move(frame_content);
    return {};
  }
  expected<void, std::string> run_event_loop() override { return {}; }

  Opener opener;
  std::optional<WindowSpec> spec;
  NavigationHandler on_navigation;
  FrameContentTest may_be_frame_content;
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

  // The handler is allow_navigation on the hosted host, through the shell's opener.
  EXPECT_TRUE(shell.on_navigation(settings.hosted_origin));
  EXPECT_FALSE(shell.on_navigation("https://example.com/"));
  EXPECT_FALSE(shell.on_navigation(settings.hosted_origin + "?desktop-sign-in"));
  EXPECT_EQ(shell.opener.opened, (std::vector<std::string>{
                                     "https://example.com/",
                                     settings.hosted_origin + "?desktop-sign-in"}));
  EXPECT_TRUE(shell.may_be_frame_content("https://example.com/embed"));
  EXPECT_FALSE(shell.may_be_frame_content(settings.hosted_origin + "?desktop-sign-in"));
}

TEST(MainWindow, HostedOriginThatDoesNotParseStopsWithAppUrl) {
  Settings settings = assemble_settings();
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
