/*
 * Checks that PinnedCertificateTrust accepts a certificate only when both the certificate and the
 * host match what it was built with. The certificates are self-signed ones made on the spot with
 * the openssl command line tool, in a temporary directory.
 */
#include "platform/shell/webkitgtk/pinned_certificate_trust.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/shell/webkitgtk/glib_ptr.hpp"
#include "support/test_app.hpp"

namespace quillmark {
namespace {

// Key and certificate share one PEM file. The name goes into the shell command unquoted, so it
// must be a plain word.
GRef<GTlsCertificate> make_certificate(const std::filesystem::path& dir, const std::string& name) {
  const std::string pem = (dir / (name + ".pem")).string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 2 -subj /CN=" +
      name + " -keyout '" + pem + "' -out '" + pem + "' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return adopt_ref(g_tls_certificate_new_from_file(pem.c_str(), nullptr));
}

// A load that fails on the very certificate pinned for its host is retried
// once the allowance is given again; every other failure is the server's.
TEST(PinnedCertificateTrust, AcceptsOnlyItsOwnCertificateForItsOwnHosts) {
  testing::TempDir dir;
  const auto pinned = make_certificate(dir.path(), "app.localhost");
  const auto other = make_certificate(dir.path(), "other");
  ASSERT_TRUE(pinned && other);
  // Reads the file that make_certificate wrote for "app.localhost", so that call must come first.
  const PinnedCertificateTrust trust(dir.path() / "app.localhost.pem",
                                     {"app.localhost", "other.localhost"});
  EXPECT_TRUE(trust.accepts(pinned.get(), "app.localhost"));
  // The subject is app.localhost, yet other.localhost passes: the host list decides.
  EXPECT_TRUE(trust.accepts(pinned.get(), "other.localhost"));
  EXPECT_FALSE(trust.accepts(pinned.get(), "app.localhost.example"));
  EXPECT_FALSE(trust.accepts(pinned.get(), ""));
  EXPECT_FALSE(trust.accepts(other.get(), "app.localhost"));
  EXPECT_FALSE(trust.accepts(nullptr, "app.localhost"));
  EXPECT_FALSE(SystemTlsTrust().accepts(pinned.get(), "app.localhost"));
}

}  // namespace
}  // namespace quillmark
