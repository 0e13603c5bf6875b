#include "window/embedded_assets.hpp"

#include <brotli/decode.h>

#include "embedded_assets_data.hpp"

namespace quillmark {

std::optional<std::string> embedded_asset(std::string_view path) {
  if (path == kOfflinePagePath) {
    return std::string(build::kOfflineHtml.begin(), build::kOfflineHtml.end());
  }
  if (path != "/index.html") return std::nullopt;
  std::string expanded(build::kIndexHtmlSize, '\0');
  std::size_t expanded_size = expanded.size();
  const auto result =
      BrotliDecoderDecompress(build::kIndexHtmlBrotli.size(), build::kIndexHtmlBrotli.data(),
                              &expanded_size, reinterpret_cast<std::uint8_t*>(expanded.data()));
  // The bytes were compressed from a file of exactly this size at build time,
  // so anything else means the executable itself is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || expanded_size != build::kIndexHtmlSize) {
    return std::nullopt;
  }
  return expanded;
}

std::size_t embedded_page_stored_size() {
  return build::kIndexHtmlBrotli.size();
}

std::span<const std::uint8_t> window_icon_rgba() {
  return build::kWindowIconRgba;
}

}  // namespace quillmark
