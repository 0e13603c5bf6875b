#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/page_texts.hpp"
#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageBytesExtension, IsInstalledOncePerBuildAndMendedWhenChanged) {
  testing::TempDir cache;
  const auto image = page_bytes_extension_image();
  ASSERT_GT(image.size(), 1000U);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4, "\x7f" "ELF"));
  ASSERT_EQ(web_extension_modules().size(), 1U);
  EXPECT_EQ(web_extension_modules()[0].image.data(), image.data());

  const auto folder = install_web_extensions(cache.path(), web_extension_modules());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->parent_path(), cache.path());
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1U);  // WebKit loads every module there: nothing else may be
  const std::vector<std::uint8_t> expected(image.begin(), image.end());
  EXPECT_EQ(contents(files[0]), expected);
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << "half a file";
  EXPECT_EQ(install_web_extensions(cache.path(), web_extension_modules()).value(), *folder);
  EXPECT_EQ(contents(files[0]), expected);
}

TEST(PageBytesExtension, ThePageEntryUsesItsFunctionAndTheTextsOfThePage) {
  const std::string entry = bridge_scripts::kPageEntry;
  EXPECT_NE(entry.find(std::string("window.") + page_bytes::kTakeFunction), std::string::npos);
  EXPECT_NE(entry.find(std::string(kAnswerLost)), std::string::npos);
}

}  // namespace
}  // namespace quillmark
