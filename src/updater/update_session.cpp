/*
 * Runs an update from manifest to installed package. A check fetches the manifest and compares its
 * version with the running one; the resulting offer later comes back to the install path, which
 * parses its version and signature again. Installing first refuses what it can without the
 * package, then streams the download to disk while hashing it, verifies, commits the file and
 * hands it to the installer. The installer also receives a callback that repeats the full
 * verification on a file it has written. Errors travel back as text, and the public entry points
 * log how the check or install ended.
 */
#include "updater/update_session.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/page_texts.hpp"
#include "updater/http_reason.hpp"
#include "updater/https_url.hpp"
#include "updater/signed_release.hpp"
#include "updater/update_manifest.hpp"

namespace quillmark {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// The view borrows the bytes, so the vector must outlive it and stay unchanged while it is in use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads a package file from its start, piece by piece.
ReadNext reader_of(const PackageFile& file) {
  // The offset lives inside the closure, so each new reader starts at byte 0. The file is held by
  // reference and must outlive the reader.
  return [&file, offset = std::uint64_t{0}](
             std::span<std::uint8_t> into) mutable -> expected<std::size_t, std::string> {
    auto got = file.read_at(offset, into);
    // A failed read leaves the offset where it was.
    if (got) offset += *got;
    return got;
  };
}

// Enough of a package's start to tell its kind by content.
expected<std::vector<std::uint8_t>, std::string> start_of(const PackageFile& file) {
  std::vector<std::uint8_t> start(std::size_t{1} << 16U);
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it repeats until 65536 bytes are in hand or a
  // read of 0 marks the end. A shorter file gives a shorter result, not one padded with zeros.
  while (have < start.size()) {
    auto got = file.read_at(have, std::span(start).subspan(have));
    if (!got) return unexpected(std::move(got.error()));
    if (*got == 0) break;
    have += *got;
  }
  start.resize(have);
  return start;
}

// The steady clock keeps the duration right even if the system time is changed during a download.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// There are three outcomes: an error, a success holding nothing, and a success holding an offer.
// Hence the second test looks inside the expected value.
expected<std::optional<UpdateOffer>, std::string> UpdateSession::check() const {
  log_info("update-check", "update check: asking ", config_.endpoint);
  auto checked = check_manifest();
  if (!checked) {
    log_warning("update-check-failed", "update check failed: ", checked.error());
  } else if (!*checked) {
    log_info("update-check-none", "update check: no newer version than ", config_.current_text);
  } else {
    log_info("update-check-offer", "update check: version ", (*checked)->version,
             " offered (running ", config_.current_text, ")");
  }
  return checked;
}

expected<std::optional<UpdateOffer>, std::string> UpdateSession::check_manifest() const {
  // An installation that cannot update itself still learns of newer
  // versions; its install says why it cannot take them.
  const auto kind = installer_->package_kind();
  // Without a target the manifest parser leaves address and signature empty, and the offer carries
  // them on empty.
  const std::optional<std::string> target =
      kind ? std::optional(platform_key(*kind)) : std::nullopt;

  auto response = http_->get(config_.endpoint, "application/json",
                             {kMaxManifestBytes, config_.options.manifest_deadline});
  if (!response) return unexpected(response.error());
  if (!is_success(response->status)) {
    return unexpected(std::string(kManifestRequestFailedPrefix) +
                      http_status_text(response->status));
  }
  auto manifest = parse_update_manifest(as_text(response->body), target);
  if (!manifest) return unexpected(manifest.error());

  // With downgrades allowed any difference counts, build metadata included: against a running
  // 0.6.2, both 0.6.1 and 0.6.2+b are offered. Otherwise only higher precedence counts, and
  // neither of them is.
  const bool offered = config_.options.allow_downgrades
                           ? !(manifest->version == config_.current)
                           : compare_precedence(manifest->version, config_.current) > 0;
  if (!offered) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{std::move(manifest->version_text),
                                                config_.current_text, std::move(manifest->url),
                                                std::move(manifest->signature)});
}

expected<void, std::string> UpdateSession::check_signed_release(const MinisignSignature& signature,
                                                                std::string_view file_name) const {
  // The qualification is needed: inside the class the plain name finds this member, which hides
  // the free function.
  return quillmark::check_signed_release(config_.public_key, signature, file_name,
                                         config_.release_time, config_.options.allow_downgrades);
}

namespace {

// A publishing mistake (the wrong file signed under the right name) must
// not leave an executable that cannot start, or hand the package installer
// something it cannot read.
expected<void, std::string> check_content(PackageKind kind, const PackageFile& package) {
  // Only the start of the file is read, so a large package is not loaded into memory for this
  // check.
  auto start = start_of(package);
  if (!start) return unexpected(std::move(start.error()));
  if (!has_content_of(kind, *start)) {
    return unexpected(std::string(kPackageContentWrongPrefix) + content_description(kind) + ".");
  }
  return {};
}

}  // namespace

expected<void, std::string> UpdateSession::verify_package(const MinisignSignature& signature,
                                                          PackageKind kind,
                                                          std::string_view file_name,
                                                          const PackageFile& package) const {
  // Reads the whole file again from its start, so the result holds for the bytes on disk and does
  // not depend on anything hashed during the download.
  if (auto verified = verify_minisign_stream(config_.public_key, signature, reader_of(package));
      !verified)
    return verified;
  if (auto bound = check_signed_release(signature, file_name); !bound) return bound;
  return check_content(kind, package);
}

expected<void, std::string> UpdateSession::verify_downloaded(MinisignStreamCheck& check,
                                                             const MinisignSignature& signature,
                                                             PackageKind kind,
                                                             std::string_view file_name,
                                                             const PackageFile& package) const {
  // The check has already taken in the pieces as they arrived. The signature comes first, so the
  // content is not examined for a package that fails it.
  if (auto verified = check.finish(reader_of(package)); !verified) return verified;
  if (auto bound = check_signed_release(signature, file_name); !bound) return bound;
  return check_content(kind, package);
}

expected<void, std::string> UpdateSession::download_and_install(
    const UpdateOffer& offer, const BeforeCommit& before_commit) const {
  log_info("update-install", "update install of version ", offer.version, ": started");
  auto installed = download_verify_install(offer, before_commit);
  if (!installed) {
    log_warning("update-install-refused", "update install of version ", offer.version,
                " stopped: ", installed.error());
  } else {
    log_info("update-installed", "update install of version ", offer.version, ": installed");
  }
  return installed;
}

expected<void, std::string> UpdateSession::download_verify_install(
    const UpdateOffer& offer, const BeforeCommit& before_commit) const {
  // Everything that can refuse without the package refuses before it is
  // downloaded: how this copy was installed, the build's release time, and
  // what the signature says.
  const auto kind = installer_->package_kind();
  if (!kind) return unexpected(kind.error());
  // The signed-release check would also refuse a missing release time, but with the message for an
  // older update; testing here names the real cause.
  if (!config_.options.allow_downgrades && !config_.release_time) {
    return unexpected(std::string(kReleaseTimeUnknown));
  }
  const auto version = parse_semver(offer.version);
  if (!version)
    return unexpected("The offered version \"" + offer.version + "\" is not a semantic version.");
  // The expected name is built from the offered version and this installation's kind, not taken
  // from the manifest. A manifest that offers 2.0.0 with a package signed under the name for 1.9.0
  // therefore fails the comparison below.
  const std::string file_name = release_file_name(*kind, config_.names, *version);

  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return unexpected(signature.error());
  if (auto bound = check_signed_release(*signature, file_name); !bound) return bound;
  if (!is_https_url(offer.url)) {
    return unexpected(std::string(kUpdateDownloadNotHttpsPrefix) + offer.url);
  }

  // The package goes to disk as it arrives, hashed on the way: its size is
  // bounded by the size limit, not by memory.
  auto file = installer_->create_package_file(*kind, file_name);
  if (!file) return unexpected(std::move(file.error()));
  // A reference into the object that `file` owns, so `file` has to stay alive until the installer
  // has returned.
  PackageFile& package = **file;
  MinisignStreamCheck check(config_.public_key, *signature);
  log_info("update-download", "update download: ", file_name, " from ", offer.url);
  const auto download_started = std::chrono::steady_clock::now();
  auto status = http_->get_to(offer.url, "application/octet-stream",
                              {kMaxPackageBytes, config_.options.package_deadline},
                              [&check, &package](std::span<const std::uint8_t> piece) {
                                // Each piece is hashed before it is written, and an error from
                                // either step is returned to the fetcher. Both must see the same
                                // pieces in the same order, or the hash would not describe the
                                // file.
                                if (auto taken = check.update(piece); !taken) return taken;
                                return package.append(piece);
                              });
  if (!status) return unexpected(std::move(status.error()));
  // A completed transfer can still carry an error status such as 404, so the status is tested
  // before the body is treated as a package.
  if (!is_success(*status)) {
    return unexpected(std::string(kDownloadFailedPrefix) + http_status_text(*status));
  }
  log_info("update-downloaded", "update download: ", check.size(), " bytes in ",
           Fixed{seconds_since(download_started), 2}, " s");
  if (auto verified = verify_downloaded(check, *signature, *kind, file_name, package); !verified)
    return verified;
  // Commit follows verification, so a package that failed a check is never committed.
  if (auto committed = package.commit(); !committed) return committed;
  log_info("update-verified", "update package ", file_name,
           ": signature, signed name and content checked");

  const MinisignSignature& checked = *signature;
  const PackageKind checked_kind = *kind;
  // The callback lets the installer apply the same checks to the file it wrote. It holds
  // references to locals of this function, so it may be called only while install() is running.
  // `before_commit` is passed through and not called here.
  return installer_->install(
      VerifiedPackage{*kind, file_name, package, offer.signature},
      [this, &checked, checked_kind, &file_name](const PackageFile& written) {
        return verify_package(checked, checked_kind, file_name, written);
      },
      before_commit);
}

expected<void, std::string> UpdateSession::restart() const {
  return installer_->restart();
}

}  // namespace quillmark
