/*
 * Compares what a .deb needs with what the package database lists and names what is missing. The
 * package's dependency fields are joined into one comma-separated list, the installed packages and
 * the names they provide are read in one query, and each group is then tried alternative by
 * alternative, with dpkg itself comparing versions. Success is also returned when the package or
 * the database cannot be read, so it means that nothing was found missing, not that the install
 * will work.
 */
#include "platform/install/linux/dpkg_dependencies.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "common/page_texts.hpp"
#include "platform/install/linux/run_process.hpp"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\n");
  return std::string(text.substr(first, last - first + 1));
}

// Parts are trimmed and empty ones are kept: "a,,b" gives "a", "" and "b", and an empty text gives
// one empty part. Callers rely on this for a fixed number of fields and skip empty parts where
// they mean nothing.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One alternative of a dependency: "libc6 (>= 2.34)", "foo:any".
struct Relation {
  std::string text;  // as the package wrote it, for the refusal
  std::string name;
  std::string op;  // "", "<<", "<=", "=", ">=", ">>"
  std::string version;
};

// "libc6:amd64 (>= 2.34)" gives the name "libc6", the op ">=" and the version "2.34". The
// architecture after the colon is dropped, and a relation without a complete pair of brackets
// keeps op and version empty, which means any version.
Relation parse_relation(const std::string& text) {
  Relation relation{text, {}, {}, {}};
  // When nothing follows the name, the search gives npos, which min turns into the text's length.
  const std::size_t name_end = std::min(text.find_first_of(" (:[<"), text.size());
  relation.name = text.substr(0, name_end);
  const std::size_t open = text.find('(');
  const std::size_t close = text.find(')', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    const std::string constraint = trim(std::string_view(text).substr(open + 1, close - open - 1));
    // The operator is whatever stands before the first digit, so ">=2.34" without a space is read
    // the same way.
    const std::size_t version_at =
        std::min(constraint.find_first_of("0123456789"), constraint.size());
    relation.op = trim(std::string_view(constraint).substr(0, version_at));
    relation.version = trim(std::string_view(constraint).substr(version_at));
    // The old one-character forms mean "or equal".
    if (relation.op == "<") relation.op = "<=";
    if (relation.op == ">") relation.op = ">=";
  }
  return relation;
}

// What the package database says is installed: versions by package name,
// and the versions (empty when unversioned) each virtual name is provided in.
struct Installed {
  std::map<std::string, std::string> packages;
  std::multimap<std::string, std::string> provided;
};

std::optional<Installed> installed_packages(const DpkgSystem& system) {
  const auto listed =
      run_process({system.dpkg_query.string(), "--admindir=" + dpkg_admin_dir(system), "--show",
                   "--showformat=${db:Status-Abbrev}|${Package}|${Version}|${Provides}\n"});
  if (!listed || listed->exit_status != 0) return std::nullopt;
  Installed installed;
  std::istringstream lines(listed->output);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "ii |libc6|2.36-9|" still has four fields, the last one empty, because split
    // keeps empty parts.
    const auto fields = split(line, '|');
    // The status's second letter: 'i' for installed.
    if (fields.size() != 4 || fields[0].size() < 2 || fields[0][1] != 'i') continue;
    installed.packages[fields[1]] = fields[2];
    if (fields[3].empty()) continue;
    for (const std::string& provide : split(fields[3], ',')) {
      const Relation provided = parse_relation(provide);
      // Only "foo (= 1.2)" gives the provided name a version; a bare "foo" is stored with an empty
      // one. A multimap is used since several packages may provide the same name.
      installed.provided.emplace(provided.name,
                                 provided.op == "=" ? provided.version : std::string());
    }
  }
  return installed;
}

// Without a constraint any version will do, even an empty one, but an unversioned provide never
// meets a constraint. The comparison is left to dpkg because its order is not that of strings:
// 1.10 is newer than 1.9. A comparison that cannot be run counts as not met.
bool version_satisfies(const DpkgSystem& system, const std::string& version,
                       const Relation& relation) {
  if (relation.op.empty()) return true;
  if (version.empty()) return false;
  const auto compared = run_process(
      {system.dpkg.string(), "--compare-versions", version, relation.op, relation.version});
  return compared && compared->exit_status == 0;
}

// An installed package of that name in an unsuitable version does not settle the matter, as
// another package may provide the name in a suitable one.
bool satisfied(const DpkgSystem& system, const Installed& installed, const Relation& relation) {
  if (const auto it = installed.packages.find(relation.name);
      it != installed.packages.end() && version_satisfies(system, it->second, relation)) {
    return true;
  }
  const auto [first, last] = installed.provided.equal_range(relation.name);
  for (auto it = first; it != last; ++it) {
    if (version_satisfies(system, it->second, relation)) return true;
  }
  return false;
}

}  // namespace

expected<void, std::string> dpkg_dependencies_met(const DpkgSystem& system, const fs::path& deb) {
  const auto fields =
      run_process({system.dpkg_deb.string(), "--field", deb.string(), "Pre-Depends", "Depends"});
  if (!fields || fields->exit_status != 0) {
    // dpkg itself will refuse an archive its own tool cannot read.
    return {};
  }
  // "Depends: a (>= 1), b | c", one field a line; a folded field goes on
  // in lines that start with a space.
  std::string relations;
  std::istringstream lines(fields->output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // The continuation joins the field before it with a space, so a relation list folded over
      // several lines stays one list.
      relations += " " + trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The comma keeps the last relation of one field apart from the first of the next:
    // "Pre-Depends: a" and "Depends: b" become " a, b".
    if (!relations.empty()) relations += ",";
    relations += line.substr(colon + 1);
  }
  if (trim(relations).empty()) return {};

  const auto installed = installed_packages(system);
  if (!installed) return {};  // dpkg will say what it finds
  std::string missing;
  // Every group must be met, each by any one of its alternatives. For "a (>= 1), b | c" with a 2.0
  // and c installed, both groups are met.
  for (const std::string& group : split(relations, ',')) {
    if (group.empty()) continue;
    bool met = false;
    for (const std::string& alternative : split(group, '|')) {
      if (satisfied(system, *installed, parse_relation(alternative))) {
        met = true;
        break;
      }
    }
    // The group is named as the package wrote it, alternatives included, so the user sees "b | c"
    // and can choose.
    if (!met) missing += (missing.empty() ? "" : ", ") + group;
  }
  if (missing.empty()) return {};
  return unexpected(
      std::string(kUpdateNeedsPackagesPrefix) + missing +
      ". Install the new version with the system's package manager, which fetches them.");
}

}  // namespace quillmark
