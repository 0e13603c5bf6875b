#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

// A semantic version (2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, in order
  std::string build;                    // ignored by precedence

  // Whether every part, build metadata included, is the same.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Precedence order: build metadata plays no part, a pre-release sorts before
// its release, and identifiers compare numerically when both are numeric,
// numeric before alphanumeric, else by ASCII.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Reads a version, tolerating one leading "v" (release tags are often
// written "v1.2.3"). Leading zeros in numeric parts, empty identifiers and
// characters outside [0-9A-Za-z-] are refused, as are numbers that do not fit.
std::optional<SemVer> parse_semver(std::string_view text);

std::string to_string(const SemVer& version);

}  // namespace quillmark
