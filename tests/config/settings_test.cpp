/*
 * Checks that assemble_settings derives its origin, permission pattern and update address from the
 * one hosted_host, and that the two helper functions build the same forms for another host.
 */
#include "config/settings.hpp"

#include <gtest/gtest.h>

#include "quillmark/build_settings.hpp"

namespace quillmark {
namespace {

TEST(Settings, OneHostedHostFeedsEveryUser) {
  const Settings s = assemble_settings();
  EXPECT_EQ(s.version, build::kVersion);
  EXPECT_EQ(s.product_name, "Quillmark");
  EXPECT_EQ(s.description, "Quillmark Meeting Intelligence");
  EXPECT_EQ(s.package_name, "quillmark");
  EXPECT_EQ(s.hosted_origin, "https://" + s.hosted_host + "/");
  EXPECT_EQ(s.remote_permission_pattern, "https://" + s.hosted_host + "/*");
  EXPECT_EQ(s.update_manifest_url, "https://" + s.hosted_host + "/desktop/latest.json");
  // Comparing the whole vector also rules out a second endpoint besides the manifest address.
  EXPECT_EQ(s.updater.endpoints, std::vector<std::string>{s.update_manifest_url});
  EXPECT_EQ(s.updater.public_key.size(), 152U);
  EXPECT_EQ(s.updater.windows_install_mode, "passive");

  // A host other than the configured one shows that the helper uses its argument.
  EXPECT_EQ(update_manifest_url_for("notes.example.org"),
            "https://notes.example.org/desktop/latest.json");
  EXPECT_EQ(remote_permission_pattern_for("notes.example.org"), "https://notes.example.org/*");
}

}  // namespace
}  // namespace quillmark
