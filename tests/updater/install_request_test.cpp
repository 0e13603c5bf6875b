/*
 * Pins the text header that goes ahead of a package in an install request, from both sides:
 * encode_install_request writes it and parse_install_request reads it. The parser's second
 * argument tells whether the stream has ended, and the tests use it to separate a header that is
 * still arriving from one that was cut off. Refusals are compared as whole sentences, so rewording
 * a message in the parser means changing it here too.
 */
#include "updater/install_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmark {
namespace {

// The signature holds +, / and =, so the round trip also shows that base64 punctuation passes
// through unescaped.
const InstallRequest kRequest{"quillmark_0.7.0_amd64.deb", "dW50cnVzdGVk+/==", 1234};

TEST(InstallRequest, TheHeaderReadsBackAsWrittenAndTheBytesAfterItAreThePackage) {
  const std::string header = encode_install_request(kRequest);
  EXPECT_EQ(header,
            "quillmark-install-request 1\nfile: quillmark_0.7.0_amd64.deb\n"
            "signature: dW50cnVzdGVk+/==\nsize: 1234\n\n");
  // Only 8 package bytes follow although the header announces 1234: the parse is finished once the
  // header is, and does not wait for the package.
  const std::string stream = header + "!<arch>\n";
  const auto parsed = parse_install_request(stream, false);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_FALSE(parsed->need_more);
  EXPECT_EQ(parsed->header.request, kRequest);
  EXPECT_EQ(parsed->header.length, header.size());
}

TEST(InstallRequest, APartOfTheHeaderWaitsForMoreUnlessTheStreamHasEnded) {
  const std::string header = encode_install_request(kRequest);
  // Stops one short of the full header, so the last prefix lacks just the second newline of the
  // blank line and must still count as unfinished.
  for (std::size_t cut = 0; cut < header.size(); ++cut) {
    const auto waiting = parse_install_request(header.substr(0, cut), false);
    ASSERT_TRUE(waiting) << cut;
    EXPECT_TRUE(waiting->need_more) << cut;
    const auto ended = parse_install_request(header.substr(0, cut), true);
    ASSERT_FALSE(ended) << cut;
    EXPECT_EQ(ended.error(),
              "The system's package installer did not install the update: the update did not "
              "arrive whole.")
        << cut;
  }
}

TEST(InstallRequest, EveryMalformedHeaderIsRefused) {
  const std::string unreadable =
      "The system's package installer did not install the update: the update's description is "
      "not readable.";
  const std::string good_tail = "size: 10\n\n";
  struct Row {
    const char* what;
    std::string stream;
    std::string error;
  };
  // CR LF gets the not-whole message because \r\n\r\n holds no two newlines in a row, so the
  // header never ends. The 20-digit size exceeds 18446744073709551615 and is unreadable, while
  // 1073741825 reads well and is one over the limit.
  const Row rows[] = {
      {"another format", "quillmark-install-request 2\nfile: a\nsignature: b\n" + good_tail,
       unreadable},
      {"fields out of order", "quillmark-install-request 1\nsignature: b\nfile: a\n" + good_tail,
       unreadable},
      {"a field missing", "quillmark-install-request 1\nfile: a\n" + good_tail, unreadable},
      {"a field more",
       "quillmark-install-request 1\nfile: a\nsignature: b\nsize: 10\nmode: root\n\n", unreadable},
      {"an empty file name", "quillmark-install-request 1\nfile: \nsignature: b\n" + good_tail,
       unreadable},
      {"a space in the file name",
       "quillmark-install-request 1\nfile: a b\nsignature: b\n" + good_tail, unreadable},
      {"a control character",
       "quillmark-install-request 1\nfile: a\x01\nsignature: b\n" + good_tail, unreadable},
      {"CR LF lines", "quillmark-install-request 1\r\nfile: a\r\nsignature: b\r\nsize: 10\r\n\r\n",
       "The system's package installer did not install the update: the update did not arrive "
       "whole."},
      {"a size with a leading zero",
       "quillmark-install-request 1\nfile: a\nsignature: b\nsize: 010\n\n", unreadable},
      {"a negative size", "quillmark-install-request 1\nfile: a\nsignature: b\nsize: -1\n\n",
       unreadable},
      {"a size past 64 bits",
       "quillmark-install-request 1\nfile: a\nsignature: b\nsize: 99999999999999999999\n\n",
       unreadable},
      {"a size past the package limit",
       "quillmark-install-request 1\nfile: a\nsignature: b\nsize: 1073741825\n\n",
       "The system's package installer did not install the update: the update is larger than any "
       "package it takes."},
      {"a header past its limit",
       "quillmark-install-request 1\nfile: a\nsignature: " +
           std::string(kMaxInstallHeaderBytes, 'b') + "\n" + good_tail,
       "The system's package installer did not install the update: the update's description is "
       "too long."},
      {"endless input without a blank line", std::string(kMaxInstallHeaderBytes, 'x'),
       "The system's package installer did not install the update: the update's description is "
       "too long."},
  };
  // The stream is marked as ended for each row, yet the input of exactly kMaxInstallHeaderBytes
  // without a blank line must be called too long, not cut off: the length limit takes precedence.
  for (const Row& row : rows) {
    const auto parsed = parse_install_request(row.stream, true);
    ASSERT_FALSE(parsed) << row.what;
    EXPECT_EQ(parsed.error(), row.error) << row.what;
  }
  // The largest package there is still passes.
  const auto largest = parse_install_request(
      "quillmark-install-request 1\nfile: a\nsignature: b\nsize: 1073741824\n\n", true);
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->header.request.size, kMaxInstallPackageBytes);
}

}  // namespace
}  // namespace quillmark
