#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace quillmark {

// Which page calls the shell lets through. Three layers: the permissions the
// program and the shell's services define, the one capability that grants
// some of them to the main window, and the resolved table of allowed calls
// (derived from the first two) that the bridge consults on every call.

// A named set of operations a capability can grant ("allow-start-audio-capture",
// "os:default").
struct Permission {
  std::string identifier;
  std::vector<std::string> commands;
};

// Where a page comes from, as far as grants are concerned.
enum class GrantOrigin { Local, Remote };

struct Capability {
  std::string window;                    // window label pattern: "main"
  std::string remote_pattern;            // "https://HOST/*"
  std::vector<std::string> permissions;  // identifiers, resolved against the known permissions
};

struct Grant {
  std::string window;
  GrantOrigin origin;
  std::string remote_pattern;  // for Remote grants
};

struct ResolvedRow {
  std::string command;
  std::vector<Grant> grants;
};

struct ResolvedPermissions {
  std::vector<ResolvedRow> allowed;  // sorted by command
  std::vector<std::string> denied;   // sorted
};

// "allow-" or "deny-", then the command's name with each '_' as '-'.
std::string allow_permission_for(std::string_view command);
std::string deny_permission_for(std::string_view command);

// Every permission known to the shell: an allow and a deny permission for
// each of the program's commands (the command table's names) and the
// services' default sets.
std::vector<Permission> known_permissions(std::span<const std::string_view> program_commands);

// The capability for window `main`, built from the remote pattern setting: it
// allows every program command and the services' default sets.
Capability main_capability(const std::string& remote_pattern,
                           std::span<const std::string_view> program_commands);

// Expands the capability's identifiers into one row per allowed command.
// Fails on an identifier nobody defines.
expected<ResolvedPermissions, std::string> resolve_permissions(
    const Capability& capability, const std::vector<Permission>& known);

// Who is calling: the window's label and the calling frame's serialised
// origin ("https://host[:port]", "null" for an opaque one).
struct Caller {
  std::string_view window;
  std::string_view origin;
};

// The application's own local origin, as pages served from it report it.
inline constexpr std::string_view kLocalScheme = "quillmark";
inline constexpr std::string_view kLocalOrigin = "quillmark://localhost";

// The check run before any call: nothing when the call may go on, else the
// shell's refusal text for the page.
expected<void, std::string> check_call(const ResolvedPermissions& table, const Caller& caller,
                                       std::string_view command);

// URL pattern matching for the subset the capability uses: a literal
// protocol, host and port, and a pathname where '*' matches any run of
// characters. Search and hash are not restricted.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace quillmark
