#include "updater/update_session.hpp"

#include "updater/http_reason.hpp"
#include "updater/https_url.hpp"
#include "updater/update_manifest.hpp"
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

expected<std::optional<UpdateOffer>, std::string> UpdateSession::check() const {
  auto response = http_->get(config_.endpoint, "application/json", kMaxManifestBytes);
  if (!response) return unexpected(response.error());
  if (!is_success(response->status)) {
    return unexpected(std::string(kManifestRequestFailedPrefix) + http_status_text(response->status));
  }
  auto manifest = parse_update_manifest(as_text(response->body), installer_->target());
  if (!manifest) return unexpected(manifest.error());

  const bool offered = config_.allow_downgrades
                           ? !(manifest->version == config_.current)
                           : compare_precedence(manifest->version, config_.current) > 0;
  if (!offered) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{std::move(manifest->version_text), config_.current_text,
                                                std::move(manifest->url), std::move(manifest->signature)});
}

expected<void, std::string> UpdateSession::verify_package(const MinisignSignature& signature,
                                                          std::span<const std::uint8_t> package) const {
  if (auto verified = verify_minisign(config_.public_key, signature, package); !verified) {
    return verified;
  }
  if (config_.allow_downgrades) return {};
  // A manifest is not signed, so its version proves nothing: an old package
  // with its genuine signature could be offered under any version number.
  // The trusted comment is signed, and minisign writes the signing time there.
  const auto signed_at = trusted_comment_timestamp(signature.trusted_comment);
  if (!signed_at) return unexpected(std::string(kSignatureWithoutTime));
  if (*signed_at < config_.release_time) {
    return unexpected(std::string(kUpdateOlderThanRunning));
  }
  return {};
}

expected<void, std::string> UpdateSession::download_and_install(const UpdateOffer& offer) const {
  // Read the signature first: a package that can never verify is not worth
  // downloading.
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return unexpected(signature.error());
  if (!is_https_url(offer.url)) {
    return unexpected(std::string(kUpdateDownloadNotHttpsPrefix) + offer.url);
  }

  auto response = http_->get(offer.url, "application/octet-stream", kMaxPackageBytes);
  if (!response) return unexpected(response.error());
  if (!is_success(response->status)) {
    return unexpected(std::string(kDownloadFailedPrefix) + http_status_text(response->status));
  }
  if (auto verified = verify_package(*signature, response->body); !verified) return verified;

  const MinisignSignature& checked = *signature;
  return installer_->install(response->body, [this, &checked](std::span<const std::uint8_t> written) {
    return verify_package(checked, written);
  });
}

expected<void, std::string> UpdateSession::restart() const { return installer_->restart(); }

}  // namespace quillmark
