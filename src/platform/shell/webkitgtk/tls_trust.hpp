#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace quillmark {

// What the window's web context trusts for TLS. The application's is the
// system's certificate store and nothing else; test and development builds
// link a library with another (pinned_certificate_trust.hpp).
class TlsTrust {
 public:
  virtual ~TlsTrust() = default;
  // Applied to the shell's context before its first load.
  virtual expected<void, std::string> apply(WebKitWebContext* context) const = 0;
  // Whether a certificate the system's store refused is trusted for `host`
  // all the same: for the window's own requests outside the web view (the
  // offline page's look at whether the hosted app is back), which must
  // trust exactly what the web view does.
  virtual bool accepts(GTlsCertificate* certificate, std::string_view host) const = 0;
};

// The system's store only: WebKit's own default, left as it is.
class SystemTlsTrust final : public TlsTrust {
 public:
  expected<void, std::string> apply(WebKitWebContext*) const override { return {}; }
  bool accepts(GTlsCertificate*, std::string_view) const override { return false; }
};

}  // namespace quillmark
