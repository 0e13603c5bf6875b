#pragma once

// Test builds only (a library of its own, which nothing the release ships
// links): trust exactly one test CA, a PEM file, instead of the system's
// store. The host name and the dates are still checked.

#include <string>
#include <vector>

#include "platform/http/winhttp/winhttp_fetcher.hpp"

namespace quillmark {

class WinHttpTestTrust final : public WinHttpTrust {
 public:
  // Reads the CA now; a file that cannot be read fails every request.
  explicit WinHttpTestTrust(const std::wstring& ca_file);

  expected<void, std::string> before_send(void* request) const override;
  expected<void, std::string> check_server(void* request) const override;

 private:
  std::vector<unsigned char> ca_der_;
  std::string ca_error_;
};

}  // namespace quillmark
