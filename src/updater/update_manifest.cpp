/*
 * Reads the JSON manifest into a ManifestOffer, stopping at the first problem with a message for
 * the caller. The version, notes and date come from the top level; the package address and
 * signature are looked up only when a target is given. Field reading goes through one helper that
 * treats absent and null alike, so the required fields are then tested for being empty.
 */
#include "updater/update_manifest.hpp"

#include <nlohmann/json.hpp>
#include "common/page_texts.hpp"

namespace quillmark {
namespace {

using nlohmann::json;

// An optional string field: absent and null read as empty, anything else
// that is not a string is an error.
expected<std::string, std::string> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return unexpected("The update manifest's \"" + std::string(key) + "\" is not a string.");
  }
  return it->get<std::string>();
}

}  // namespace

expected<ManifestOffer, std::string> parse_update_manifest(std::string_view text,
                                                           std::optional<std::string_view> target) {
  // With exceptions off, malformed text yields a discarded value, which has to be tested before
  // the document is used.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return unexpected(std::string(kManifestNotJson));
  if (!doc.is_object()) return unexpected(std::string(kManifestNotObject));

  ManifestOffer offer;
  // "name" is read only when the "version" key is absent. A "version" that is present but null
  // reads as empty and ends in the no-version error, without trying "name".
  const char* version_key = doc.contains("version") ? "version" : "name";
  auto version = optional_string(doc, version_key);
  if (!version) return unexpected(version.error());
  if (version->empty()) return unexpected(std::string(kManifestNoVersion));
  const auto parsed = parse_semver(*version);
  if (!parsed) {
    return unexpected("The update manifest's version \"" + *version +
                      "\" is not a semantic version.");
  }
  // Moved only after parsing succeeded, because the error message above still needs the text.
  offer.version_text = std::move(*version);
  offer.version = *parsed;

  auto notes = optional_string(doc, "notes");
  if (!notes) return unexpected(notes.error());
  offer.notes = std::move(*notes);
  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return unexpected(pub_date.error());
  offer.pub_date = std::move(*pub_date);

  if (!target) return offer;

  // Address and signature are taken from one and the same object, so a platform entry's address is
  // never paired with the top-level signature. An entry that lacks either is an error, while a
  // target with no entry at all falls back to the top level.
  const json* source = &doc;
  if (const auto platforms = doc.find("platforms");
      platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return unexpected(std::string("The update manifest's \"platforms\" is not an object."));
    }
    if (const auto entry = platforms->find(std::string(*target)); entry != platforms->end()) {
      if (!entry->is_object()) {
        return unexpected("The update manifest's entry for " + std::string(*target) +
                          " is not an object.");
      }
      source = &*entry;
    }
  }
  auto url = optional_string(*source, "url");
  if (!url) return unexpected(url.error());
  auto signature = optional_string(*source, "signature");
  if (!signature) return unexpected(signature.error());
  // One without the other is of no use: the address says what to fetch and the signature is what
  // it is checked against.
  if (url->empty() || signature->empty()) {
    return unexpected(std::string(kManifestNoPackagePrefix) + std::string(*target) + ".");
  }
  offer.url = std::move(*url);
  offer.signature = std::move(*signature);
  return offer;
}

}  // namespace quillmark
