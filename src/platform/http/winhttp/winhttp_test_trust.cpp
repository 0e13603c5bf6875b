/*
 * Lets WinHTTP connect to a server whose root the system does not know, then accepts that server
 * only if its chain ends in one given CA. The constructor reads the CA file and keeps either its
 * DER bytes or an error. before_send reports that error or relaxes the unknown-root check, and
 * check_server makes up for the relaxation by building and judging the chain itself. The two
 * belong together: a request prepared by the first must go through the second before its body is
 * used.
 */
#include "platform/http/winhttp/winhttp_test_trust.hpp"

// clang-format off
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <memory>

#include "platform/http/winhttp/system_message.hpp"

namespace quillmark {
namespace {

struct CertDeleter {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertDeleter>;
struct StoreDeleter {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreDeleter>;
struct ChainDeleter {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

// Turns the PEM text into DER and returns the bytes, not a certificate context, so the caller has
// no system handle to look after.
expected<std::vector<unsigned char>, std::string> read_test_ca(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return unexpected(std::string("the test CA file could not be opened"));
  std::string pem(64 * 1024, '\0');
  DWORD read = 0;
  const BOOL ok = ReadFile(file, pem.data(), static_cast<DWORD>(pem.size()), &read, nullptr);
  CloseHandle(file);
  if (!ok) return unexpected(std::string("the test CA file could not be read"));
  DWORD size = 0;
  // With no output buffer the call only checks the text and reports the size needed; the second
  // call below fills the buffer.
  if (!CryptStringToBinaryA(pem.data(), read, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return unexpected(std::string("the test CA file is not a PEM certificate"));
  }
  std::vector<unsigned char> der(size);
  CryptStringToBinaryA(pem.data(), read, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                       nullptr);
  der.resize(size);
  // A trial parse: the context is freed at once, and a file that decodes but holds no certificate
  // is refused here instead of at the first request.
  if (!Cert(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                         size))) {
    return unexpected(std::string("the test CA file is not a certificate"));
  }
  return der;
}

// WinHTTP was told not to mind an unknown root; this checks what it then
// let through: the chain the server sent must end in exactly the test CA,
// with every signature, date and usage in order.
expected<void, std::string> check_test_trust(HINTERNET request, const Cert& ca) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
      raw == nullptr) {
    return unexpected(std::string("the server's certificate could not be read"));
  }
  // WinHTTP hands over a context that the caller must free, hence the owner right away.
  const Cert server(raw);
  // An in-memory store of candidates for the chain builder. Being in it lets a certificate be
  // found but does not make it trusted, so the test CA still shows up as an untrusted root.
  const Store extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!extra) return unexpected(std::string("out of memory"));
  CertAddCertificateContextToStore(extra.get(), ca.get(), CERT_STORE_ADD_ALWAYS, nullptr);
  // Intermediates come with the server's certificate.
  for (PCCERT_CONTEXT sent = CertEnumCertificatesInStore(server->hCertStore, nullptr);
       sent != nullptr; sent = CertEnumCertificatesInStore(server->hCertStore, sent)) {
    // The store keeps its own hold on the certificate, as the next enumeration call frees the one
    // passed to it. A certificate already there, such as a CA the server sent too, is not added
    // twice.
    CertAddCertificateContextToStore(extra.get(), sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
  }
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  // The chain must be good for server authentication; a certificate limited to other usages leaves
  // an error in the trust status.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  // Success means only that a chain was built. What is wrong with it is in its TrustStatus,
  // examined below.
  if (!CertGetCertificateChain(nullptr, server.get(), nullptr, extra.get(), &para, 0, nullptr,
                               &raw_chain)) {
    return unexpected("the server's certificate chain could not be built: " +
                      windows_system_message(GetLastError()));
  }
  const Chain chain(raw_chain);
  if (chain->cChain != 1 || chain->rgpChain[0]->cElement == 0) {
    return unexpected(std::string("the server's certificate is not issued by the test CA"));
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // Elements run from the server's certificate at index 0 to the root, so for server, intermediate
  // and CA the root is at index 2. An incomplete chain ends in some other certificate and fails
  // the comparison.
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // The lengths are compared first, so std::equal cannot read past the end of the CA's bytes.
  if (root->cbCertEncoded != ca->cbCertEncoded ||
      !std::equal(root->pbCertEncoded, root->pbCertEncoded + root->cbCertEncoded,
                  ca->pbCertEncoded)) {
    return unexpected(std::string("the server's certificate is not issued by the test CA"));
  }
  // Unknown to the system's store, it is: nothing else may be wrong.
  if ((chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT)) !=
      0U) {
    // An untrusted root alone (0x20) gets past the mask; together with an expired date (0x01) the
    // status is 0x21, 0x01 remains and the server is refused.
    return unexpected(std::string("the server's certificate is not valid"));
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The unknown root is tolerated here too, because the byte comparison above has already settled
  // which root it is.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  // No name here: WinHTTP checks the host name itself (that check is never
  // relaxed), and knows the final host after a redirect.
  ssl.pwszServerName = nullptr;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value says whether the check could be made; the verdict itself is in
  // status.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return unexpected(std::string("the server's certificate could not be checked"));
  }
  if (status.dwError != 0) {
    return unexpected(std::string("the server's certificate is refused: ") +
                      windows_system_message(status.dwError));
  }
  return {};
}

}  // namespace

// A bad file does not throw: the error is kept, the CA bytes stay empty, and before_send returns
// that error for every request.
WinHttpTestTrust::WinHttpTestTrust(const std::wstring& ca_file) {
  auto der = read_test_ca(ca_file);
  if (der) {
    ca_der_ = std::move(*der);
  } else {
    ca_error_ = der.error();
  }
}

expected<void, std::string> WinHttpTestTrust::before_send(void* request) const {
  if (!ca_error_.empty()) return unexpected(ca_error_);
  // The test CA is not in the system's store: WinHTTP lets the unknown
  // root pass, and check_server decides before anything is read.
  DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  // Only the unknown-root check is relaxed; the flags that would ignore a wrong name or date are
  // left out.
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  return {};
}

expected<void, std::string> WinHttpTestTrust::check_server(void* request) const {
  // A new context is made from the stored bytes for each check, so requests share no certificate
  // handle.
  const Cert ca(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                             ca_der_.data(), static_cast<DWORD>(ca_der_.size())));
  if (!ca) return unexpected(std::string("the test CA file is not a certificate"));
  return check_test_trust(request, ca);
}

}  // namespace quillmark
