#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/semver.hpp"

namespace quillmark {

// What an update manifest offers this build.
struct ManifestOffer {
  std::string version_text;  // as the manifest wrote it
  SemVer version;
  std::string notes;     // read, not shown to the page
  std::string pub_date;  // read, not shown to the page
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Reads an update manifest (JSON) and picks the package for `target`: the
// entry `platforms[target]` when there is one, else the top-level `url` and
// `signature`. Fields of the wrong type are errors, not silently skipped.
// Without a target (an installation that cannot take updates still learns
// of newer versions) only the version is required; `url` and `signature`
// stay empty.
expected<ManifestOffer, std::string> parse_update_manifest(std::string_view json,
                                                           std::optional<std::string_view> target);

}  // namespace quillmark
