#pragma once

#include <string>
#include <vector>

namespace quillmark {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the update manifest URL, and only it
  std::string public_key;              // base64 of the minisign public key file
  std::string windows_install_mode;    // "passive"
};

// The application's built-in configuration. Assembled once at start-up and
// read-only afterwards; everything in it is fixed when the program is built.
struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;

  std::string hosted_host;
  std::string hosted_origin;              // "https://" + host + "/"
  std::string remote_permission_pattern;  // "https://" + host + "/*"
  std::string update_manifest_url;        // hosted origin + "desktop/latest.json"

  UpdaterSettings updater;
};

// Builds the settings from the values compiled into this executable.
Settings assemble_settings();

// Derivations from the one hosted-host value, shared by assemble_settings and
// tests that check a different host moves every user together.
std::string hosted_origin_for(const std::string& host);
std::string remote_permission_pattern_for(const std::string& host);
std::string update_manifest_url_for(const std::string& host);

}  // namespace quillmark
