#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quillmark {
namespace {

TEST(CommandTable, NamesAreTheTablesOwn) {
  const auto names = command_names();
  ASSERT_EQ(names.size(), command_table().size());
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), 9U);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], command_table()[i].name);
}

// The client module's wrappers call exactly the table's commands.
TEST(CommandTable, TheClientModuleCallsEveryCommandAndNoOther) {
  std::ifstream in(std::string(QUILLMARK_CLIENT_DIR) + "/quillmark.js");
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();
  std::set<std::string> called;
  const std::string marker = "invoke('";
  for (std::size_t at = js.find(marker); at != std::string::npos; at = js.find(marker, at + 1)) {
    const std::size_t begin = at + marker.size();
    called.insert(js.substr(begin, js.find('\'', begin) - begin));
  }
  const auto names = command_names();
  EXPECT_EQ(called, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
}  // namespace quillmark
