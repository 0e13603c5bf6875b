/*
 * Checks how manifest JSON becomes a single offer with a version, notes, a date and one package's
 * URL and signature. The target key decides the package: the platform's own entry comes first,
 * then the top-level pair, and without a target no package is required. Errors are compared as
 * whole sentences, so rewording one in the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include "updater/update_manifest.hpp"

namespace quillmark {
namespace {

// The same text as platform_key gives for PackageKind::LinuxExecutable; the two have to agree for
// an entry to be found.
constexpr std::string_view kTarget = "linux-x86_64";

// The top level and the platform entry carry different URLs and signatures, so the values below
// show which one was taken. Keys the parser does not know, inside an entry or beside it, do no
// harm.
TEST(UpdateManifest, PicksThisBuildsPlatformEntry) {
  const auto offer = parse_update_manifest(R"({
    "version": "v0.7.0", "notes": "Faster mixdown", "pub_date": "2026-12-01T10:00:00Z",
    "url": "https://example.test/generic", "signature": "generic-sig",
    "platforms": {
      "windows-x86_64": {"url": "https://example.test/setup.exe", "signature": "win-sig"},
      "linux-x86_64": {"url": "https://example.test/quillmark", "signature": "linux-sig", "extra": 1}
    },
    "unknown": [1, 2, 3]})",
                                           kTarget);
  ASSERT_TRUE(offer) << offer.error();
  // The text keeps the "v" as the manifest wrote it, while the parsed version drops it.
  EXPECT_EQ(offer->version_text, "v0.7.0");
  EXPECT_EQ(to_string(offer->version), "0.7.0");
  EXPECT_EQ(offer->notes, "Faster mixdown");
  EXPECT_EQ(offer->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer->url, "https://example.test/quillmark");
  EXPECT_EQ(offer->signature, "linux-sig");
}

// A "platforms" object that lacks the target does not rule out the top-level package. "name"
// stands in for a missing "version", and missing notes come back as an empty string.
TEST(UpdateManifest, FallsBackToTheTopLevelPackageAndAcceptsName) {
  const auto offer = parse_update_manifest(
      R"({"name": "0.7.0", "url": "https://example.test/q", "signature": "s",
          "platforms": {"windows-x86_64": {"url": "https://example.test/w", "signature": "w"}}})",
      kTarget);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->version_text, "0.7.0");
  EXPECT_EQ(offer->url, "https://example.test/q");
  EXPECT_EQ(offer->signature, "s");
  EXPECT_EQ(offer->notes, "");
}

TEST(UpdateManifest, WithoutATargetOnlyTheVersionCounts) {
  // An installation that cannot take updates still learns of newer versions.
  const auto offer =
      parse_update_manifest(R"({"version": "0.7.0", "platforms": {}})", std::nullopt);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->version_text, "0.7.0");
  EXPECT_EQ(offer->url, "");
  EXPECT_EQ(offer->signature, "");
  // The version is required even when no package is wanted.
  const auto unversioned = parse_update_manifest(R"({"url": "https://x.test/q"})", std::nullopt);
  ASSERT_FALSE(unversioned);
  EXPECT_EQ(unversioned.error(), "The update manifest names no version.");
}

TEST(UpdateManifest, RefusesWhatCannotBeUsed) {
  struct Case {
    const char* json;
    const char* error;
  };
  // An entry for the target that lacks its signature counts as no package, but an entry of the
  // wrong type gets an error of its own. Wrong types are refused even where the rest would do:
  // "platforms" as an array fails despite a complete top-level package, and so do notes that are a
  // list, although notes may be left out.
  const Case cases[] = {
      {R"({"version": "0.7.0", "url": "https://x.test/q", "signature": "s")",
       "The update manifest is not valid JSON."},
      {R"(["0.7.0"])", "The update manifest is not a JSON object."},
      {R"({"url": "https://x.test/q", "signature": "s"})", "The update manifest names no version."},
      {R"({"version": 7, "url": "https://x.test/q", "signature": "s"})",
       "The update manifest's \"version\" is not a string."},
      {R"({"version": "seven", "url": "https://x.test/q", "signature": "s"})",
       "The update manifest's version \"seven\" is not a semantic version."},
      {R"({"version": "0.7.0", "platforms": {"windows-x86_64": {"url": "https://x.test/w", "signature": "w"}}})",
       "The update manifest has no package for linux-x86_64."},
      {R"({"version": "0.7.0", "platforms": {"linux-x86_64": {"url": "https://x.test/q"}}})",
       "The update manifest has no package for linux-x86_64."},
      {R"({"version": "0.7.0", "platforms": {"linux-x86_64": "https://x.test/q"}})",
       "The update manifest's entry for linux-x86_64 is not an object."},
      {R"({"version": "0.7.0", "platforms": [], "url": "https://x.test/q", "signature": "s"})",
       "The update manifest's \"platforms\" is not an object."},
      {R"({"version": "0.7.0", "notes": ["a"], "url": "https://x.test/q", "signature": "s"})",
       "The update manifest's \"notes\" is not a string."},
      {R"({"version": "0.7.0", "url": "https://x.test/q", "signature": {"sig": "s"}})",
       "The update manifest's \"signature\" is not a string."},
  };
  for (const Case& c : cases) {
    const auto offer = parse_update_manifest(c.json, kTarget);
    ASSERT_FALSE(offer) << c.json;
    EXPECT_EQ(offer.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace quillmark
