#include "updater/signed_release.hpp"

#include "common/page_texts.hpp"

namespace quillmark {

expected<void, std::string> check_signed_release(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view file_name,
                                                 std::optional<std::int64_t> release_time,
                                                 bool allow_downgrades) {
  if (auto authentic = verify_minisign_comment(key, signature); !authentic) return authentic;
  // The manifest is not signed, so the version and platform it names prove
  // nothing: a genuine package of another release or platform could be
  // offered under any entry. The signed file name tells them.
  const auto signed_name = trusted_comment_file(signature.trusted_comment);
  if (!signed_name) return unexpected(std::string(kSignatureWithoutFileName));
  if (*signed_name != file_name) {
    return unexpected(std::string(kSignatureForOtherReleasePrefix) + "it was signed for \"" +
                      std::string(*signed_name) + "\", and this installation needs \"" +
                      std::string(file_name) + "\".");
  }
  if (allow_downgrades) return {};
  // A release line may still sign a package under a newer version number
  // than ours; its signing time, also in the signed comment, gives it away.
  const auto signed_at = trusted_comment_timestamp(signature.trusted_comment);
  if (!signed_at) return unexpected(std::string(kSignatureWithoutTime));
  if (!release_time || *signed_at < *release_time) {
    return unexpected(std::string(kUpdateOlderThanRunning));
  }
  return {};
}

}  // namespace quillmark
