/*
 * Checks that the values built into the program agree with each other: the addresses derived from
 * the hosted host, the version the page is told, the placeholder page and the window icon.
 * Expected addresses are put together from `hosted_host` where possible, so a build for another
 * host still passes.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/embedded_assets.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

TEST(Settings, OneHostedHostFeedsEveryUser) {
  const Settings s = assemble_settings();
  EXPECT_EQ(s.version, "0.6.2");
  EXPECT_EQ(s.product_name, "Quillmark");
  EXPECT_EQ(s.description, "Quillmark Meeting Intelligence");
  EXPECT_EQ(s.package_name, "quillmark");
  EXPECT_EQ(s.hosted_origin, "https://" + s.hosted_host + "/");
  EXPECT_EQ(s.remote_permission_pattern, "https://" + s.hosted_host + "/*");
  EXPECT_EQ(s.update_manifest_url, "https://" + s.hosted_host + "/desktop/latest.json");
  EXPECT_EQ(s.updater.endpoints, std::vector<std::string>{s.update_manifest_url});
  // Only the length of the key is pinned, which catches a cut or padded value but not a different
  // key of equal length.
  EXPECT_EQ(s.updater.public_key.size(), 152U);
  EXPECT_EQ(s.updater.windows_install_mode, "passive");

  EXPECT_EQ(update_manifest_url_for("notes.example.org"),
            "https://notes.example.org/desktop/latest.json");
  EXPECT_EQ(remote_permission_pattern_for("notes.example.org"), "https://notes.example.org/*");
}

TEST(Settings, VersionReportedToThePageIsTheSettingsVersion) {
  testing::TestApp app;
  // The command answers in JSON, hence the quotes around the version.
  EXPECT_TRUE(testing::is_ok(app.call("get_app_version"), "\"" + assemble_settings().version + "\""));
}

TEST(EmbeddedPage, ExpandsToThePlaceholderDocument) {
  const Settings s = assemble_settings();
  const auto page = embedded_asset("/index.html");
  ASSERT_TRUE(page);
  const std::string expected =
      "<!DOCTYPE html>\r\n"
      "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quillmark</title>\r\n"
      "<style>body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;display:grid;"
      "place-items:center;height:100vh;margin:0;color:#0f172a}</style></head>\r\n"
      "<body><main><h1>Quillmark</h1><p>Opening " +
      s.hosted_host + "\u2026</p></main></body></html>\r\n";
  EXPECT_EQ(*page, expected);
  EXPECT_EQ(std::count(page->begin(), page->end(), '\n'), 4);
  EXPECT_EQ(page->find("\n\n"), std::string::npos);
  // The size depends on the length of the host name, so the fixed number holds for this host only.
  if (s.hosted_host == "app.quillmark.studio") {
    EXPECT_EQ(page->size(), 328U);
  }
  // The page is stored in a shorter form than the one it expands to.
  EXPECT_LT(embedded_page_stored_size(), page->size());

  // Lookup takes the exact path: no index page for "/", no prefix match, and the leading slash is
  // required.
  EXPECT_FALSE(embedded_asset("/"));
  EXPECT_FALSE(embedded_asset("/index.htm"));
  EXPECT_FALSE(embedded_asset("index.html"));
}

TEST(EmbeddedAssets, WindowIconIsThirtyTwoSquareRgba) {
  const auto icon = window_icon_rgba();
  EXPECT_EQ(icon.size(), 4096U);
  EXPECT_EQ(icon.size(), static_cast<std::size_t>(kWindowIconSize * kWindowIconSize * 4));
  // Corners are transparent, the centre is opaque.
  EXPECT_EQ(icon[3], 0);
  // Four bytes a pixel with alpha last: row 16, column 16 is pixel 528, so its alpha is byte 2115.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace quillmark
