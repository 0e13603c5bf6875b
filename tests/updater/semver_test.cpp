/*
 * Checks that version text is parsed strictly, written back without its "v", and ordered by
 * semantic version precedence. The ordering test builds its versions with the same parser, so a
 * parsing fault can show up in both tests.
 */
#include <gtest/gtest.h>

#include "updater/semver.hpp"

namespace quillmark {
namespace {

TEST(SemVer, ReadsValidVersionsAndRefusesTheRest) {
  const auto v = parse_semver("v1.20.3-rc.1+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1U);
  EXPECT_EQ(v->minor, 20U);
  EXPECT_EQ(v->patch, 3U);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.007");  // leading zeros are fine in build metadata
  EXPECT_EQ(to_string(*v), "1.20.3-rc.1+build.007");

  // The last entry is 2^64, one more than a 64-bit number holds, and has to be refused rather than
  // wrap round to 0. The largest value that fits is accepted just below.
  for (const char* bad : {"",         "v",         "1",
                          "1.2",      "1.2.3.4",   "01.2.3",
                          "1.02.3",   "1.2.03",    "vv1.2.3",
                          "V1.2.3",   " 1.2.3",    "1.2.3 ",
                          "1.2.3-",   "1.2.3+",    "1.2.3-a..b",
                          "1.2.3-01", "1.2.3-a_b", "1.2.3+a..b",
                          "-1.2.3",   "1.2.x",     "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
  // The ban on leading zeros covers purely numeric identifiers: "0a" contains a letter and passes,
  // while "01" above does not.
  EXPECT_TRUE(parse_semver("1.2.3-0.a-b.0a"));
}

// The chain covers each rule in turn: numeric identifiers compare as numbers (2 before 10) and
// sort below textual ones, a longer list beats its own prefix, a pre-release comes before its
// release, and text compares by ASCII, so "Z" precedes "a".
TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each is lower than the next.
  const char* chain[] = {"0.6.2-0",
                         "0.6.2-1",
                         "0.6.2-2",
                         "0.6.2-10",
                         "0.6.2-alpha",
                         "0.6.2-alpha.1",
                         "0.6.2-alpha.beta",
                         "0.6.2-beta",
                         "0.6.2-beta.2",
                         "0.6.2-beta.11",
                         "0.6.2-rc.1",
                         "0.6.2",
                         "0.6.3",
                         "0.6.10",
                         "0.7.0",
                         "1.0.0-Z",
                         "1.0.0-a",
                         "1.0.0",
                         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const auto lower = parse_semver(chain[i]);
    const auto higher = parse_semver(chain[i + 1]);
    ASSERT_TRUE(lower && higher) << chain[i] << " " << chain[i + 1];
    // Both directions are checked, since a comparison could get one right and still call the
    // reverse equal.
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << chain[i + 1] << " > " << chain[i];
  }

  // Build metadata and the "v" take no part in precedence, but the build still
  // makes two versions differ.
  const auto plain = parse_semver("0.6.2");
  const auto built = parse_semver("v0.6.2+linux.7");
  ASSERT_TRUE(plain && built);
  EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
  EXPECT_FALSE(*plain == *built);
  EXPECT_EQ(*plain, *parse_semver("v0.6.2"));
}

}  // namespace
}  // namespace quillmark
