/*
 * Fills a Settings value from build constants and derives its URLs by plain concatenation, so the
 * host must come without scheme or trailing slash.
 */
#include "config/settings.hpp"

#include "quillmark/build_settings.hpp"

namespace quillmark {

std::string hosted_origin_for(const std::string& host) {
  return "https://" + host + "/";
}

std::string remote_permission_pattern_for(const std::string& host) {
  return "https://" + host + "/*";
}

std::string update_manifest_url_for(const std::string& host) {
  // The origin already ends in a slash, so the path starts without one.
  return hosted_origin_for(host) + "desktop/latest.json";
}

Settings assemble_settings() {
  Settings s;
  s.product_name = build::kProductName;
  s.version = build::kVersion;
  s.identifier = build::kIdentifier;
  s.description = build::kDescription;
  s.authors = build::kAuthors;
  s.package_name = build::kPackageName;
  s.hosted_host = build::kHostedHost;
  // Needs hosted_host set first; the updater's endpoint below likewise copies the finished
  // manifest URL.
  s.hosted_origin = hosted_origin_for(s.hosted_host);
  s.remote_permission_pattern = remote_permission_pattern_for(s.hosted_host);
  s.update_manifest_url = update_manifest_url_for(s.hosted_host);
  s.updater.endpoints = {s.update_manifest_url};
  s.updater.public_key = build::kUpdaterPublicKey;
  s.updater.windows_install_mode = "passive";
  return s;
}

}  // namespace quillmark
