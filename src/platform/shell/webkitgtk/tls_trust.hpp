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
  // Whether this trust admits `certificate` for `host` although the store
  // does not: a load that failed on it failed because WebKit had not yet
  // taken the allowance, never because the server is not the one trusted.
  virtual bool admits(GTlsCertificate* /*certificate*/, std::string_view /*host*/) const {
    return false;
  }
};

// The system's store only: WebKit's own default, left as it is.
class SystemTlsTrust final : public TlsTrust {
 public:
  expected<void, std::string> apply(WebKitWebContext*) const override { return {}; }
};

}  // namespace quillmark
