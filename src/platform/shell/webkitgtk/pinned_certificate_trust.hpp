#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell/webkitgtk/tls_trust.hpp"

namespace quillmark {

// Trusts exactly one certificate for exactly the given hosts, besides the
// system's store: the local test server's, or the demo server's in a
// development build. In a library of its own that the application never
// links.
class PinnedCertificateTrust final : public TlsTrust {
 public:
  PinnedCertificateTrust(std::filesystem::path certificate_pem, std::vector<std::string> hosts)
      : certificate_pem_(std::move(certificate_pem)), hosts_(std::move(hosts)) {}

  // Fails when the certificate cannot be read.
  expected<void, std::string> apply(WebKitWebContext* context) const override;
  bool accepts(GTlsCertificate* certificate, std::string_view host) const override;

 private:
  std::filesystem::path certificate_pem_;
  std::vector<std::string> hosts_;
};

}  // namespace quillmark
