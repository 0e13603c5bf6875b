/*
 * Decides which commands a page may call. known_permissions() lists what can be granted,
 * main_capability() names what the main window gets, and resolve_permissions() joins the two into
 * a table sorted by command. check_call() looks a command up in that table and matches its grants
 * against the caller's window and origin, with url_pattern_matches() for remote pages. The lookups
 * are binary searches, so the table must keep the order resolve_permissions() gives it. A command
 * without a row is refused.
 */
#include "window/permission_manifest.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "common/ascii.hpp"
#include "common/url.hpp"
#include "window/main_window.hpp"

namespace quillmark {
namespace {

// The default set of one of the shell's services: what it lets a page do
// when a capability names "<service>:default".
struct ServiceSet {
  std::string_view service;
  std::string_view permission;  // "default" or "allow-..."
  std::initializer_list<std::string_view> operations;
};

// Operation names, as the page calls them, are "<service>.<operation>".
const std::initializer_list<ServiceSet>& service_sets() {
  // One row is one permission, so a service can have several. Operations outside a "default" row
  // need a capability that names their own row: main_capability() does not name "app:allow-hide",
  // so it does not grant "app.hide".
  static const std::initializer_list<ServiceSet> sets = {
      {"app",
       "default",
       {"name", "version", "identifier", "bundle_type", "shell_version",
        "supports_multiple_windows", "register_listener", "remove_listener"}},
      {"app", "allow-hide", {"hide"}},
      {"app", "allow-show", {"show"}},
      {"app", "allow-set-theme", {"set_theme"}},
      {"app", "allow-default-window-icon", {"default_window_icon"}},
      {"event", "default", {"listen", "unlisten", "emit", "emit_to"}},
      {"path",
       "default",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"image", "default", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"resource", "default", {"close"}},
      {"menu",
       "default",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"tray",
       "default",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_menu_on_left_click", "set_temp_dir_path", "set_title",
        "set_tooltip", "set_visible"}},
      {"webview", "default", {"list", "position", "size", "internal_toggle_devtools"}},
      {"webview", "allow-create", {"create"}},
      {"window",
       "default",
       {"list",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "theme",
        "current_monitor",
        "primary_monitor",
        "available_monitors",
        "monitor_from_point",
        "cursor_position",
        "activity_name",
        "scene_identifier",
        "internal_toggle_maximize"}},
      {"window", "allow-set-title", {"set_title"}},
      {"window", "allow-close", {"close"}},
      {"window", "allow-set-size", {"set_size"}},
      {"notification",
       "default",
       {"is_permission_granted", "request_permission", "permission_state", "check_permissions",
        "notify", "show", "batch", "cancel", "get_pending", "get_active", "remove_active",
        "register_action_types", "register_listener", "create_channel", "list_channels",
        "delete_channel"}},
      {"os",
       "default",
       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"os", "allow-hostname", {"hostname"}},
      {"opener", "allow-open-url", {"open_url"}},
      {"opener", "allow-open-path", {"open_path"}},
      {"opener", "allow-reveal-item-in-dir", {"reveal_item_in_dir"}},
      {"updater", "allow-check", {"check"}},
      {"updater", "allow-download", {"download"}},
      {"updater", "allow-install", {"install"}},
      {"updater", "allow-download-and-install", {"download_and_install"}},
  };
  return sets;
}

// The shell's core services: "core:default" is the union of their defaults.
constexpr std::array<std::string_view, 9> kCoreServices = {
    "app", "event", "path", "image", "resource", "menu", "tray", "webview", "window"};

// Two commands must not differ only in '_' against '-': both would get the same identifier, and
// resolve_permissions() takes the first match.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The parts of a URL a pattern compares, with the normalisation a URL parser
// applies to them: lower-case scheme and host, the scheme's default port
// dropped, an empty path read as "/".
struct PatternParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
};

std::optional<PatternParts> pattern_parts(std::string_view url) {
  const auto parts = split_url(url);
  // Without a host there is nothing to compare; url_pattern_matches() treats the empty result as
  // no match.
  if (!parts || !parts->has_authority || parts->host.empty()) return std::nullopt;
  PatternParts out{ascii_lowered(parts->scheme), ascii_lowered(parts->host),
                   std::string(parts->port),
                   parts->path.empty() ? std::string("/") : std::string(parts->path)};
  if ((out.scheme == "https" && out.port == "443") || (out.scheme == "http" && out.port == "80")) {
    out.port.clear();
  }
  return out;
}

// '*' matches any run of characters (none included); everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // `star` is the last '*' passed and `resume` the place in the text where its run ends for now.
  // On a mismatch the run grows by one character and matching restarts just after the star. For
  // "/a*c" against "/abcc" the run grows from nothing to "b" and then to "bc", which leaves the
  // last 'c' for the pattern's end.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    // Tested before the plain comparison, or a '*' in the text would use up the pattern's star as
    // an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Anything left of the pattern but stars means no match: "/a*b" against "/a" still has its 'b'.
  return p == pattern.size();
}

bool grant_matches(const Grant& grant, const Caller& caller) {
  // Labels are compared as plain text; a '*' in one has no special meaning here.
  if (grant.window != caller.window) return false;
  switch (grant.origin) {
    case GrantOrigin::Local:
      return caller.origin == kLocalOrigin;
    case GrantOrigin::Remote: {
      // An origin carries no path: it is matched as its root page.
      if (caller.origin == "null" || caller.origin.empty()) return false;
      std::string page(caller.origin);
      page += '/';
      return url_pattern_matches(grant.remote_pattern, page);
    }
  }
  return false;
}

}  // namespace

std::string allow_permission_for(std::string_view command) {
  return "allow-" + dashed(command);
}
std::string deny_permission_for(std::string_view command) {
  return "deny-" + dashed(command);
}

std::vector<Permission> known_permissions(std::span<const std::string_view> program_commands) {
  std::vector<Permission> known;
  for (const std::string_view command : program_commands) {
    // Both permissions carry the same command. Only the identifier's prefix tells them apart, and
    // resolve_permissions() reads it from there.
    known.push_back({allow_permission_for(command), {std::string(command)}});
    known.push_back({deny_permission_for(command), {std::string(command)}});
  }
  // Gathers the core services' default operations during the loop; the combined permission is
  // added after it.
  std::map<std::string, std::vector<std::string>> core_default;
  for (const ServiceSet& set : service_sets()) {
    Permission permission{std::string(set.service) + ":" + std::string(set.permission), {}};
    for (const std::string_view operation : set.operations) {
      permission.commands.push_back(std::string(set.service) + "." + std::string(operation));
    }
    if (set.permission == "default" &&
        std::find(kCoreServices.begin(), kCoreServices.end(), set.service) != kCoreServices.end()) {
      auto& core = core_default["core:default"];
      core.insert(core.end(), permission.commands.begin(), permission.commands.end());
    }
    // Has to follow the copy into "core:default", because the move gives the command list away.
    known.push_back(std::move(permission));
  }
  for (auto& [identifier, commands] : core_default) known.push_back({identifier, commands});
  return known;
}

Capability main_capability(const std::string& remote_pattern,
                           std::span<const std::string_view> program_commands) {
  Capability capability{std::string(kMainWindowLabel), remote_pattern, {}};
  for (const std::string_view command : program_commands) {
    capability.permissions.push_back(allow_permission_for(command));
  }
  // These sets are named one by one, so a new service's default set is not granted until it is
  // added here. The opener and updater services have no default row.
  capability.permissions.insert(capability.permissions.end(),
                                {"core:default", "notification:default", "os:default"});
  return capability;
}

expected<ResolvedPermissions, std::string> resolve_permissions(
    const Capability& capability, const std::vector<Permission>& known) {
  // Sets drop duplicates, as when "core:default" and "app:default" are both granted, and hand the
  // commands back in the order check_call() searches by.
  std::set<std::string> allowed;
  std::set<std::string> denied;
  for (const std::string& identifier : capability.permissions) {
    const auto found = std::find_if(known.begin(), known.end(), [&](const Permission& p) {
      return p.identifier == identifier;
    });
    // One unknown identifier fails the whole table, so a misspelt grant shows up as an error
    // instead of a missing command.
    if (found == known.end()) return unexpected("unknown permission " + identifier);
    // Program commands start with "deny-"; a service's permission has it after the colon, as in
    // "<service>:deny-...".
    const bool deny =
        identifier.starts_with("deny-") || identifier.find(":deny-") != std::string::npos;
    for (const std::string& command : found->commands) (deny ? denied : allowed).insert(command);
  }
  ResolvedPermissions table;
  for (const std::string& command : allowed) {
    // Every allowed command gets both grants: one for the local origin, one for the remote
    // pattern. A command that is also denied keeps its row, since check_call() looks at the denied
    // list first.
    table.allowed.push_back(
        {command,
         {Grant{capability.window, GrantOrigin::Local, {}},
          Grant{capability.window, GrantOrigin::Remote, capability.remote_pattern}}});
  }
  table.denied.assign(denied.begin(), denied.end());
  return table;
}

expected<void, std::string> check_call(const ResolvedPermissions& table, const Caller& caller,
                                       std::string_view command) {
  // Each refusal uses this one text, so the page cannot tell a denied command from an unknown one
  // or from a wrong origin.
  const auto refuse = [&] {
    std::string text = "command ";
    text += command;
    text += " not allowed on window ";
    text += caller.window;
    text += " for this page's origin";
    return unexpected(std::move(text));
  };
  // Runs before the grants are read, so a deny wins over any allow of the same command.
  if (std::binary_search(table.denied.begin(), table.denied.end(), command)) return refuse();
  const auto row = std::lower_bound(
      table.allowed.begin(), table.allowed.end(), command,
      [](const ResolvedRow& r, std::string_view name) { return r.command < name; });
  // lower_bound() gives the first row not below `command`, which may belong to another command,
  // hence the name test.
  if (row == table.allowed.end() || row->command != command) return refuse();
  // One matching grant is enough.
  for (const Grant& grant : row->grants) {
    if (grant_matches(grant, caller)) return {};
  }
  return refuse();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  const auto want = pattern_parts(pattern);
  const auto have = pattern_parts(url);
  if (!want || !have) return false;
  return want->scheme == have->scheme && want->host == have->host && want->port == have->port &&
         glob_matches(want->path, have->path);
}

}  // namespace quillmark
