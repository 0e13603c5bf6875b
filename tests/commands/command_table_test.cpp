/*
 * Holds the command table and the client module's two files to the same names, so that neither
 * side changes alone. The client files are read as plain text and searched for quoted names after
 * a marker; the resulting sets are compared with the table's names and with the keys and values
 * the app decodes. The checks therefore depend on how those files are written, including single
 * quotes and the two-space indent before a key.
 */
#include "commands/command_table.hpp"

#include "commands/command_inputs.hpp"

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
  // A duplicate name would shrink the set. Adding or removing a command means changing this count.
  EXPECT_EQ(unique.size(), 9U);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], command_table()[i].name);
}

// A file that cannot be opened gives an empty text, and the checks then fail because nothing is
// found in it.
std::string client_file(const char* name) {
  std::ifstream in(std::string(QUILLMARK_CLIENT_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every 'quoted' name from each place `marker` occurs to the next `end`.
std::set<std::string> quoted_after(const std::string& text, const std::string& marker, char end) {
  std::set<std::string> names;
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t stop = text.find(end, at + marker.size());
    // Starts at the marker itself, not after it, because "invoke('" already contains the opening
    // quote: invoke('a', x) yields a. If no end character follows, stop is npos and the scan runs
    // until no quote is left.
    for (std::size_t open = text.find('\'', at); open < stop;) {
      const std::size_t close = text.find('\'', open + 1);
      names.insert(text.substr(open + 1, close - open - 1));
      open = text.find('\'', close + 1);
    }
  }
  return names;
}

// The client module's wrappers call exactly the table's commands, and its
// types admit exactly those names as commands.
TEST(CommandTable, TheClientModuleNamesEveryCommandAndNoOther) {
  const auto names = command_names();
  const std::set<std::string> table(names.begin(), names.end());
  EXPECT_EQ(quoted_after(client_file("quillmark.js"), "invoke('", ')'), table);
  const std::set<std::string> typed =
      quoted_after(client_file("quillmark.d.ts"), "export type CommandName =", ';');
  EXPECT_EQ(typed, table);
}

// The choices the client module sends, and the values its types admit, are
// the ones the app reads.
TEST(CommandTable, TheClientModuleSendsTheChoicesTheAppReads) {
  const std::string js = client_file("quillmark.js");
  EXPECT_EQ(quoted_after(js, "const CAPTURE_CHOICES =", ';'),
            std::set<std::string>{std::string(kFollowDefaultDevicesKey)});
  EXPECT_EQ(quoted_after(js, "const OUTPUT_CHOICES =", ';'),
            (std::set<std::string>{std::string(kTracksKey), std::string(kEchoCancellationKey),
                                   std::string(kFormatKey)}));
  const std::string types = client_file("quillmark.d.ts");
  for (const auto& [key, values] : {std::pair{kTracksKey, output_tracks_values()},
                                    std::pair{kFormatKey, output_format_values()}}) {
    std::set<std::string> texts;
    for (const ChoiceValue& value : values) texts.insert(std::string(value.text));
    EXPECT_EQ(quoted_after(types, "  " + std::string(key) + "?:", ';'), texts) << key;
  }
  for (const std::string_view key : {kFollowDefaultDevicesKey, kEchoCancellationKey}) {
    // Boolean choices have no quoted values to collect, so the whole declaration is looked for.
    EXPECT_NE(types.find("  " + std::string(key) + "?: boolean;"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace quillmark
