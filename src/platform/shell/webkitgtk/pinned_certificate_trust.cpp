/*
 * Makes one certificate from a file acceptable for a fixed list of hosts, as exceptions in a web
 * context or as a yes-or-no answer per request.
 */
#include "platform/shell/webkitgtk/pinned_certificate_trust.hpp"

#include <algorithm>

#include "platform/shell/webkitgtk/glib_ptr.hpp"

namespace quillmark {

expected<void, std::string> PinnedCertificateTrust::apply(WebKitWebContext* context) const {
  GErrorPtr error;
  const auto certificate =
      adopt_ref(g_tls_certificate_new_from_file(certificate_pem_.c_str(), error.out()));
  if (!certificate) return unexpected("test certificate: " + std::string(error->message));
  for (const std::string& host : hosts_) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  return {};
}

bool PinnedCertificateTrust::accepts(GTlsCertificate* certificate, std::string_view host) const {
  // Hosts match exactly, by case and in full: with "a.test" listed, "x.a.test" is refused.
  if (certificate == nullptr || std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
    return false;
  }
  // Read anew on each call; a file unreadable by now gives null, which refuses the certificate.
  const auto pinned = adopt_ref(g_tls_certificate_new_from_file(certificate_pem_.c_str(), nullptr));
  return pinned && g_tls_certificate_is_same(pinned.get(), certificate) != FALSE;
}

}  // namespace quillmark
