// Everything the updater reads from the network before a package is trusted:
// the manifest, the signature inside it, and the versions it names.
// Input layout: manifest JSON, a NUL byte, then the signature text (base64 of
// a minisign signature file); with no NUL the whole input is both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "updater/minisign.hpp"
#include "updater/package_kind.hpp"
#include "updater/semver.hpp"
#include "updater/update_manifest.hpp"

namespace {

// Any well-formed key: the fuzzer needs the verifier's paths, not a match.
const quillmark::MinisignPublicKey& fixed_key() {
  static const auto key = [] {
    quillmark::MinisignPublicKey k;
    for (std::size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
  }();
  return key;
}

void check_version(std::string_view text) {
  const auto version = quillmark::parse_semver(text);
  if (!version) return;
  // What was read writes back to text that reads as the same version.
  const auto again = quillmark::parse_semver(quillmark::to_string(*version));
  if (!again || !(*again == *version)) std::abort();
  if (quillmark::compare_precedence(*version, *again) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view manifest = input.substr(0, nul);
  const std::string_view signature = nul == std::string_view::npos ? input : input.substr(nul + 1);

  check_version(manifest);
  if (const auto offer = quillmark::parse_update_manifest(manifest, "linux-x86_64")) {
    check_version(offer->version_text);
    if (offer->url.empty() || offer->signature.empty()) std::abort();
  }
  // Without a target the version decides alone: any manifest read with one
  // is read without one too.
  const auto targeted = quillmark::parse_update_manifest(manifest, "linux-x86_64-deb");
  const auto untargeted = quillmark::parse_update_manifest(manifest, std::nullopt);
  if (targeted && !untargeted) std::abort();

  static_cast<void>(quillmark::parse_minisign_public_key(signature));
  if (const auto parsed = quillmark::parse_minisign_signature(signature)) {
    static_cast<void>(quillmark::trusted_comment_timestamp(parsed->trusted_comment));
    static_cast<void>(quillmark::trusted_comment_file(parsed->trusted_comment));
    auto forged = *parsed;
    forged.key_id = fixed_key().key_id;  // reach the signature checks themselves
    const std::span<const std::uint8_t> bytes(data, nul == std::string_view::npos ? size : nul);
    if (quillmark::verify_minisign(fixed_key(), forged, bytes))
      std::abort();  // nobody holds that key's secret
  }
  static_cast<void>(quillmark::trusted_comment_timestamp(signature));
  if (const auto name = quillmark::trusted_comment_file(signature)) {
    // A name is never empty and never runs into the next field.
    if (name->empty() || name->find_first_of("\t ") != std::string_view::npos) std::abort();
  }
  // Package contents come from the network too, checked only after the
  // signature; the checks must still hold on any bytes.
  const std::span<const std::uint8_t> all(data, size);
  for (const auto kind :
       {quillmark::PackageKind::LinuxExecutable, quillmark::PackageKind::DebianPackage,
        quillmark::PackageKind::WindowsNsis, quillmark::PackageKind::WindowsMsi}) {
    static_cast<void>(quillmark::has_content_of(kind, all));
  }
  return 0;
}
