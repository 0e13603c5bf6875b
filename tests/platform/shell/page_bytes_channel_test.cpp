/*
 * Checks the page entry script as text: it must name the function that the byte protocol defines
 * on the window and contain the shared message for a lost answer.
 */
#include "platform/shell/webkitgtk/page_bytes_channel.hpp"

#include <gtest/gtest.h>

#include "common/page_texts.hpp"
#include "platform/shell/webkitgtk/bridge_scripts.hpp"
#include "platform/shell/webkitgtk/page_bytes_protocol.hpp"

namespace quillmark {
namespace {

TEST(PageBytesExtension, ThePageEntryUsesItsFunctionAndTheTextsOfThePage) {
  const std::string entry = bridge_scripts::kPageEntry;
  EXPECT_NE(entry.find(std::string("window.") + page_bytes::kTakeFunction), std::string::npos);
  EXPECT_NE(entry.find(std::string(kAnswerLost)), std::string::npos);
}

}  // namespace
}  // namespace quillmark
