/*
 * Checks the permission table from both ends: how the main capability resolves into rows of
 * commands with their grants, and which calls check_call then lets through. Most tests start from
 * main_table(), which resolves the real command list for a given host, so a change to that list
 * shows up here as changed counts. The last test takes the URL matching by itself, without a
 * table.
 */
#include "window/permission_manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "commands/command_table.hpp"
#include "config/settings.hpp"

namespace quillmark {
namespace {

// Resolves the main capability for `host` against the permissions known for the same command list.
// A failed resolve is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value; the empty table then lets the caller run on without reading an absent result.
ResolvedPermissions main_table(const std::string& host = "app.quillmark.studio") {
  auto table =
      resolve_permissions(main_capability(remote_permission_pattern_for(host), command_names()),
                          known_permissions(command_names()));
  EXPECT_TRUE(table.has_value());
  return table ? *table : ResolvedPermissions{};
}

// Pins the exact size and shape of the resolved table. Deny identifiers are known for the commands
// too, but the main capability brings none of them in, so `denied` stays empty.
TEST(PermissionManifest, ResolvesTheCapabilityIntoTheGrantedCommands) {
  const ResolvedPermissions table = main_table();
  EXPECT_EQ(table.allowed.size(), 124U);
  EXPECT_TRUE(table.denied.empty());

  std::map<std::string, int> per_service;
  for (const ResolvedRow& row : table.allowed) {
    const auto dot = row.command.find('.');
    // The service is the part before the first dot: "os.platform" counts under "os", while
    // "start_audio_capture" has no dot and counts under "program".
    ++per_service[dot == std::string::npos ? "program" : row.command.substr(0, dot)];
    // ASSERT, not EXPECT, as the next lines index both grants. Their order matters as well: local
    // first, then remote.
    ASSERT_EQ(row.grants.size(), 2U) << row.command;
    EXPECT_EQ(row.grants[0].origin, GrantOrigin::Local);
    EXPECT_EQ(row.grants[1].origin, GrantOrigin::Remote);
    EXPECT_EQ(row.grants[1].remote_pattern, "https://app.quillmark.studio/*");
    for (const Grant& g : row.grants) EXPECT_EQ(g.window, "main");
  }
  // The counts add up to the 124 above. Whole maps are compared, so a service that appears or
  // vanishes fails as surely as a wrong count; granting one more command means changing both
  // numbers.
  const std::map<std::string, int> expected_counts = {
      {"program", 9}, {"app", 8},      {"event", 4},         {"path", 8},
      {"image", 5},   {"resource", 1}, {"menu", 22},         {"tray", 12},
      {"webview", 4}, {"window", 28},  {"notification", 16}, {"os", 7}};
  EXPECT_EQ(per_service, expected_counts);
}

// An identifier is "allow-" or "deny-" plus the command with its underscores turned into hyphens.
TEST(PermissionManifest, IdentifiersFollowTheCommandNames) {
  EXPECT_EQ(allow_permission_for("start_audio_capture"), "allow-start-audio-capture");
  EXPECT_EQ(deny_permission_for("list_unfinished_recordings"), "deny-list-unfinished-recordings");
  const auto known = known_permissions(command_names());
  for (const std::string_view command : command_names()) {
    for (const std::string& id : {allow_permission_for(command), deny_permission_for(command)}) {
      // Exactly one match: zero would leave a command that no capability can name, and two would
      // mean that two commands or permissions share an identifier.
      EXPECT_EQ(std::count_if(known.begin(), known.end(),
                              [&](const Permission& p) { return p.identifier == id; }),
                1)
          << id;
    }
  }
}

// One identifier that is not known makes the whole resolve fail, even though every other entry is
// valid; it is not skipped.
TEST(PermissionManifest, UnknownIdentifierFailsToResolve) {
  Capability capability = main_capability("https://h.example/*", command_names());
  capability.permissions.push_back("allow-launch-missiles");
  EXPECT_FALSE(resolve_permissions(capability, known_permissions(command_names())).has_value());
}

// Window, origin and command must all fit, so most refused rows change just one of the three from
// a row that passes. This shows which part caused the refusal.
TEST(PermissionManifest, ChecksWindowOriginAndCommand) {
  const ResolvedPermissions table = main_table();
  constexpr std::string_view hosted = "https://app.quillmark.studio";
  struct Case {
    std::string_view window, origin, command;
    bool allowed;
  };
  // A few rows are easy to misread. Port 443 is the default for https, so naming it changes
  // nothing, while 8443 and 4430 are other origins. The program's own install_update is granted
  // although updater.install is not. Command names are case-sensitive, and even a trailing slash
  // on the local origin is refused.
  const Case cases[] = {
      {"main", hosted, "start_audio_capture", true},
      {"main", hosted, "stop_audio_capture", true},
      {"main", hosted, "install_update", true},
      {"main", kLocalOrigin, "start_audio_capture", true},
      {"main", kLocalOrigin, "os.platform", true},
      {"main", hosted, "os.platform", true},
      {"main", hosted, "os.version", true},
      {"main", hosted, "window.title", true},
      {"main", hosted, "window.inner_size", true},
      {"main", "https://app.quillmark.studio:443", "get_app_version", true},
      // Refused: services and operations the capability does not grant.
      {"main", hosted, "os.hostname", false},
      {"main", hosted, "window.set_title", false},
      {"main", hosted, "window.close", false},
      {"main", hosted, "opener.open_url", false},
      {"main", hosted, "updater.check", false},
      {"main", hosted, "updater.install", false},
      {"main", hosted, "Start_Audio_Capture", false},
      // Refused: other windows and other origins.
      {"settings", hosted, "start_audio_capture", false},
      {"main", "http://app.quillmark.studio", "start_audio_capture", false},
      {"main", "https://app.quillmark.studio:8443", "start_audio_capture", false},
      {"main", "https://evil.app.quillmark.studio", "start_audio_capture", false},
      {"main", "https://app.quillmark.studio.evil.example", "start_audio_capture", false},
      {"main", "null", "start_audio_capture", false},
      {"main", "", "get_app_version", false},
      {"main", "quillmark://elsewhere", "get_app_version", false},
      // Refused: origins that only begin or end like the local or hosted one.
      {"main", "quillmark://localhost.evil.example", "start_audio_capture", false},
      {"main", "quillmark://localhostx", "start_audio_capture", false},
      {"main", "quillmark://localhost:8080", "start_audio_capture", false},
      {"main", "quillmark://localhost/", "start_audio_capture", false},
      {"main", "quillmark://localhos", "start_audio_capture", false},
      {"main", "quillmark://evil.example.localhost", "start_audio_capture", false},
      {"main", "https://localhost", "start_audio_capture", false},
      {"main", "https://app.quillmark.studiox", "start_audio_capture", false},
      {"main", "https://app.quillmark.studio:4430", "start_audio_capture", false},
      {"main", "https://app.quillmark.studio.", "start_audio_capture", false},
      {"main", "https://xapp.quillmark.studio", "start_audio_capture", false},
  };
  for (const Case& c : cases) {
    const auto verdict = check_call(table, Caller{c.window, c.origin}, c.command);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.window << " " << c.origin << " " << c.command;
    if (!verdict) {
      // The refusal text must name the command, so that the caller can tell which call was turned
      // down.
      EXPECT_NE(verdict.error().find(c.command), std::string::npos);
    }
  }
}

// Walks every granted row instead of a chosen few, so a command whose local and remote grants came
// apart is reported by name.
TEST(PermissionManifest, LocalOriginHasExactlyTheHostedGrants) {
  const ResolvedPermissions table = main_table();
  for (const ResolvedRow& row : table.allowed) {
    EXPECT_EQ(check_call(table, {"main", kLocalOrigin}, row.command).has_value(),
              check_call(table, {"main", "https://app.quillmark.studio"}, row.command).has_value())
        << row.command;
  }
}

// The port is part of the host given to the pattern. With "app.localhost:8443" the same name
// without a port means 443 and is refused, and the usual host loses its access, since the pattern
// replaces it and does not add to it.
TEST(PermissionManifest, RemotePatternMovesWithTheHostedHost) {
  const ResolvedPermissions table = main_table("app.localhost:8443");
  EXPECT_TRUE(check_call(table, {"main", "https://app.localhost:8443"}, "get_app_version"));
  EXPECT_FALSE(check_call(table, {"main", "https://app.localhost"}, "get_app_version"));
  EXPECT_FALSE(check_call(table, {"main", "https://app.quillmark.studio"}, "get_app_version"));
}

TEST(UrlPattern, MatchesTheSubsetTheCapabilityUses) {
  struct Case {
    std::string_view pattern, url;
    bool matches;
  };
  const Case cases[] = {
      {"https://h.example/*", "https://h.example/", true},
      {"https://h.example/*", "https://H.EXAMPLE/a/b?c#d", true},
      {"https://h.example/*", "https://h.example", true},
      {"https://h.example/*", "https://h.example:443/x", true},
      {"https://h.example/*", "https://u:p@h.example/x", true},
      {"https://h.example/*", "https://h.example:444/x", false},
      {"https://h.example/*", "http://h.example/x", false},
      {"https://h.example/*", "https://x.h.example/", false},
      {"https://h.example/app/*", "https://h.example/app/", true},
      {"https://h.example/app/*", "https://h.example/apple", false},
      {"https://h.example/a*c", "https://h.example/abbbc", true},
      {"https://h.example/a*c", "https://h.example/abbbd", false},
      {"https://h.example/*", "null", false},
      {"https://h.example/*", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
  }
}

}  // namespace
}  // namespace quillmark
