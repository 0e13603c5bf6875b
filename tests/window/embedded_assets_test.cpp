/*
 * Checks the pages and the window icon built into the program. Pages are looked up by path and
 * come back with their placeholders filled in, the hosted host among them, so the expected text is
 * put together from the same settings.
 */
#include "window/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/settings.hpp"

namespace quillmark {
namespace {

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
  // The length depends on the host's name, so the exact figure holds for this host alone. The
  // ellipsis counts as three bytes in UTF-8.
  if (s.hosted_host == "app.quillmark.studio") {
    EXPECT_EQ(page->size(), 328U);
  }
  EXPECT_LT(embedded_page_stored_size(), page->size());

  // Paths match exactly: "/" does not stand for the index page, and the leading slash is required.
  EXPECT_FALSE(embedded_asset("/"));
  EXPECT_FALSE(embedded_asset("/index.htm"));
  EXPECT_FALSE(embedded_asset("index.html"));
}

TEST(EmbeddedAssets, OfflinePageSaysTheServiceIsUnreachableAndOffersRetry) {
  const auto page = embedded_asset(kOfflinePagePath);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Quillmark</title>"), std::string::npos);
  EXPECT_NE(page->find("Quillmark could not reach the service"), std::string::npos);
  EXPECT_NE(page->find("<button id=\"retry\""), std::string::npos);
  EXPECT_EQ(page->find('@'), std::string::npos);  // every placeholder filled in
}

TEST(EmbeddedAssets, WindowIconIsThirtyTwoSquareRgba) {
  const auto icon = window_icon_rgba();
  EXPECT_EQ(icon.size(), 4096U);
  EXPECT_EQ(icon.size(), static_cast<std::size_t>(kWindowIconSize * kWindowIconSize * 4));
  // Corners are transparent, the centre is opaque.
  EXPECT_EQ(icon[3], 0);
  // Pixels are four bytes each, stored row by row with alpha last: row 16, column 16 is pixel 528,
  // whose alpha is byte 2115.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace quillmark
