#pragma once

// How the app hands a .deb update to the root install helper. The helper is
// started through pkexec with its standard input connected to the app, and
// reads there, in this order:
//
//   quillmark-install-request 1\n
//   file: quillmark_0.7.0_amd64.deb\n        the release file name it was signed under
//   signature: <base64 of the .minisig>\n   the signature as the manifest carries it
//   size: 12345678\n                        the package's length in bytes, decimal
//   \n
//   <exactly `size` bytes of the package, then the end of the stream>
//
// The header is at most kMaxInstallHeaderBytes, blank line included; its
// lines come in this order, each once, with nothing else. Nothing in it is
// trusted: the helper checks the signature over its own copy of the bytes,
// with its own key, and reads the version and platform from the signed
// trusted comment, never from the header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/update_session.hpp"

namespace quillmark {

inline constexpr std::size_t kMaxInstallHeaderBytes = 8192;
// The download's own limit: a bigger package was never fetched.
inline constexpr std::uint64_t kMaxInstallPackageBytes = UpdateSession::kMaxPackageBytes;

struct InstallRequest {
  std::string file_name;
  std::string signature;
  std::uint64_t size = 0;

  friend bool operator==(const InstallRequest&, const InstallRequest&) = default;
};

// The header, blank line included, for a request whose fields are
// well-formed (a file name and a signature of printable ASCII, without
// spaces).
std::string encode_install_request(const InstallRequest& request);

// Reads the header at the start of `stream`. `complete` says whether the
// sender has closed the stream (nothing more follows `stream`). Returns the
// request and the header's length in bytes, or, while more input could
// still finish it, an empty `need_more`; or a refusal (a page text).
struct InstallRequestHeader {
  InstallRequest request;
  std::size_t length = 0;
};
struct ParsedInstallRequest {
  bool need_more = false;
  InstallRequestHeader header;
};
expected<ParsedInstallRequest, std::string> parse_install_request(std::string_view stream,
                                                                  bool complete);

}  // namespace quillmark
