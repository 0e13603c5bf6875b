/*
 * Writes and reads the text header of an install request: a magic line, three labelled lines in
 * fixed order, then a blank line. The parser works on whatever has arrived so far and answers with
 * a request, a refusal or a call for more bytes. Both directions share the magic and the field
 * labels, so a change to either changes both.
 */
#include "updater/install_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "common/page_texts.hpp"

namespace quillmark {
namespace {

constexpr std::string_view kMagic = "quillmark-install-request 1";
constexpr std::array<std::string_view, 3> kFields = {"file: ", "signature: ", "size: "};

std::string refusal(std::string_view why) {
  return std::string(kPackageInstallerFailedPrefix) + std::string(why);
}

// Printable ASCII without spaces: a release file name and base64 are both.
bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // At most 19 digits always fit in 64 bits, and without leading zeros each number has a single
  // spelling.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text.front() == '0') ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Values go in unchecked; the parser takes them back only if they are non-empty printable ASCII
// without spaces.
std::string encode_install_request(const InstallRequest& request) {
  return std::string(kMagic) + "\n" + std::string(kFields[0]) + request.file_name + "\n" +
         std::string(kFields[1]) + request.signature + "\n" + std::string(kFields[2]) +
         std::to_string(request.size) + "\n\n";
}

expected<ParsedInstallRequest, std::string> parse_install_request(std::string_view stream,
                                                                  bool complete) {
  const std::size_t end = stream.find("\n\n");
  // The two newlines count towards the limit. A header that ends beyond it also means a stream at
  // least that long, so it gets the "too long" refusal below.
  if (end == std::string_view::npos || end + 2 > kMaxInstallHeaderBytes) {
    if (stream.size() >= kMaxInstallHeaderBytes)
      return unexpected(refusal("the update's description is too long."));
    if (complete) return unexpected(refusal("the update did not arrive whole."));
    // Not a failure: the blank line may still be on its way, so the caller can parse again with
    // more bytes.
    return ParsedInstallRequest{true, {}};
  }

  // Keeps the first of the two newlines, so that next_line finds one at the end of the last field
  // too.
  std::string_view rest = stream.substr(0, end + 1);
  const auto next_line = [&rest]() {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return line;
  };
  const std::string bad = refusal("the update's description is not readable.");
  if (next_line() != kMagic) return unexpected(bad);
  std::array<std::string_view, kFields.size()> values;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // A header with too few lines yields an empty line here, which fails the label check.
    const std::string_view line = rest.empty() ? std::string_view() : next_line();
    if (!line.starts_with(kFields[i])) return unexpected(bad);
    values[i] = line.substr(kFields[i].size());
    if (!is_token(values[i])) return unexpected(bad);
  }
  if (!rest.empty()) return unexpected(bad);
  const auto size = decimal(values[2]);
  if (!size) return unexpected(bad);
  if (*size > kMaxInstallPackageBytes)
    return unexpected(refusal("the update is larger than any package it takes."));
  // The offset end + 2 is the header's full length, just past the blank line.
  return ParsedInstallRequest{
      false, {InstallRequest{std::string(values[0]), std::string(values[1]), *size}, end + 2}};
}

}  // namespace quillmark
