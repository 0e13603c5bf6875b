/*
 * Round-trips the zoom through files in a temporary folder. Loading never reports a bad file but
 * falls back to kDefaultZoom, while saving returns a value that tests true on failure.
 */
#include "window/window_preferences.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

using testing::TempDir;

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the caller loads it.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(WindowPreferences, ASavedZoomIsLoadedAgainAndNoTemporaryFileStays) {
  TempDir dir;
  const auto file = dir.path() / kWindowPreferencesFileName;
  EXPECT_DOUBLE_EQ(load_window_preferences(file).zoom, kDefaultZoom);  // nothing kept yet
  for (const double zoom : {1.25, 0.67, 1.1}) {
    ASSERT_FALSE(save_window_preferences(file, {zoom}));
    EXPECT_DOUBLE_EQ(load_window_preferences(file).zoom, zoom);
  }
  // Three saves to one name must leave one entry; a leftover temporary file would raise the count.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);
}

TEST(WindowPreferences, ADamagedFileGivesTheDefaultsLineByLine) {
  TempDir dir;
  const auto file = dir.path() / kWindowPreferencesFileName;
  const struct {
    // A std::string with an explicit length keeps the NUL row whole: 8 characters, the NUL and the
    // line break make 10.
    std::string text;
    double zoom;
  } cases[] = {
      {"zoom=1.5\n", 1.5},
      {"zoom=1.5", 1.5},               // no final line break
      {"colour=blue\nzoom=2\n", 2.0},  // a line of another version
      {"zoom=1,5\n", kDefaultZoom},    // a locale's decimal comma
      {"zoom=abc\n", kDefaultZoom},
      {"zoom=40\n", kDefaultZoom},  // out of range
      {"zoom=\n", kDefaultZoom},
      {std::string("zoom=1.5\0\n", 10), kDefaultZoom},
      {"", kDefaultZoom},
  };
  for (const auto& c : cases) {
    write_text(file, c.text);
    EXPECT_DOUBLE_EQ(load_window_preferences(file).zoom, c.zoom) << c.text;
  }
}

TEST(WindowPreferences, AFolderThatCannotTakeTheFileSaysSo) {
  TempDir dir;
  // The folder "missing" is never created, so the save must fail.
  EXPECT_TRUE(save_window_preferences(dir.path() / "missing" / kWindowPreferencesFileName, {1.5}));
}

}  // namespace
}  // namespace quillmark
