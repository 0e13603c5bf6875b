#include "platform/shell/webkitgtk/web_extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "support/test_app.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebExtensions, AreInstalledTogetherOncePerBuildAndMendedWhenChanged) {
  testing::TempDir cache;
  const auto modules = web_extension_modules();
  std::set<std::string_view> names;
  for (const auto& module : modules) {
    names.insert(module.file_name);
    ASSERT_GT(module.image.size(), 1000U) << module.file_name;
    EXPECT_TRUE(std::equal(module.image.begin(), module.image.begin() + 4,
                           "\x7f"
                           "ELF"))
        << module.file_name;
  }
  EXPECT_EQ(names, (std::set<std::string_view>{"quillmark-page-bytes.so",
                                               "quillmark-navigation-guard.so"}));

  const auto folder = install_web_extensions(cache.path(), modules);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(folder->parent_path(), cache.path());
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // WebKit loads every module of the folder: nothing else may be there.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    ++files;
    const auto module = std::find_if(modules.begin(), modules.end(), [&](const auto& m) {
      return m.file_name == entry.path().filename().string();
    });
    ASSERT_NE(module, modules.end()) << entry.path();
    EXPECT_EQ(contents(entry.path()),
              std::vector<std::uint8_t>(module->image.begin(), module->image.end()));
  }
  EXPECT_EQ(files, modules.size());

  const fs::path guard = *folder / "quillmark-navigation-guard.so";
  std::ofstream(guard, std::ios::binary | std::ios::trunc) << "half a file";
  EXPECT_EQ(install_web_extensions(cache.path(), modules).value(), *folder);
  EXPECT_EQ(contents(guard).size(), modules[1].file_name == "quillmark-navigation-guard.so"
                                        ? modules[1].image.size()
                                        : modules[0].image.size());
}

}  // namespace
}  // namespace quillmark
