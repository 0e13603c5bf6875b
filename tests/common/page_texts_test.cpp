/*
 * Checks the kPageTexts table for duplicates and compares it with the Errors tables written out in
 * the two client files. client_errors parses a client file line by line into a map from key to
 * decoded text, and comparing whole maps makes a missing, extra or altered entry fail alike.
 */
#include "common/page_texts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quillmark {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Appends code point `cp` as UTF-8.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6U));
    out += static_cast<char>(0x80 | (cp & 0x3FU));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12U));
    out += static_cast<char>(0x80 | ((cp >> 6U) & 0x3FU));
    out += static_cast<char>(0x80 | (cp & 0x3FU));
  }
}

// The `Errors` table of a client file: each `KEY: '...'` line between the
// line that names Errors and the end of its object, with the JavaScript
// escapes the file uses (\', \\, \uXXXX) decoded.
std::map<std::string, std::string> client_errors(const std::string& path) {
  const std::string text = read_file(path);
  std::map<std::string, std::string> errors;
  // A file that cannot be opened reads as empty text; find then returns npos and substr throws, so
  // the test fails rather than comparing an empty table.
  std::istringstream lines(text.substr(text.find(" Errors")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(' ');
    // A blank line ends the table just as the closing brace does.
    if (start == std::string::npos || line.compare(start, 1, "}") == 0) break;
    const std::size_t colon = line.find(": '", start);
    if (line.compare(start, 3, "/**") == 0 || colon == std::string::npos) continue;
    std::string value;
    std::size_t i = colon + 3;
    for (; i < line.size() && line[i] != '\''; ++i) {
      if (line[i] != '\\') {
        value += line[i];
      } else if (line[i + 1] == 'u') {
        // The four hex digits start two past the backslash. Adding 5 to i lands on the last of
        // them, and the loop's own increment steps over it.
        append_utf8(value, static_cast<unsigned>(std::stoul(line.substr(i + 2, 4), nullptr, 16)));
        i += 5;
      } else {
        // Taking the next character unexamined keeps an escaped quote from ending the value.
        value += line[++i];
      }
    }
    errors[line.substr(start, colon - start)] = value;
  }
  return errors;
}

TEST(PageTexts, KeysAndTextsAreUnique) {
  std::set<std::string_view> keys;
  std::set<std::string_view> texts;
  for (const PageText& row : kPageTexts) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_TRUE(texts.insert(row.text).second) << row.text;
    EXPECT_EQ(row.prefix, row.key.ends_with("_PREFIX")) << row.key;
  }
}

TEST(PageTexts, TheClientModuleCarriesTheSameTable) {
  std::map<std::string, std::string> expected;
  for (const PageText& row : kPageTexts) expected[std::string(row.key)] = std::string(row.text);
  for (const char* file : {"quillmark.js", "quillmark.d.ts"}) {
    EXPECT_EQ(client_errors(std::string(QUILLMARK_CLIENT_DIR) + "/" + file), expected) << file;
  }
}

}  // namespace
}  // namespace quillmark
