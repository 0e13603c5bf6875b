/*
 * Hands out the pages and icons compiled into the executable. The offline page is stored plain and
 * copied, while the index page is expanded from Brotli on each lookup. Paths are compared whole,
 * so "/" finds nothing.
 */
#include "window/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "embedded_assets_data.hpp"

namespace quillmark {

std::optional<std::string> embedded_asset(std::string_view path) {
  if (path == kOfflinePagePath) {
    return std::string(build::kOfflineHtml.begin(), build::kOfflineHtml.end());
  }
  if (path != "/index.html") return std::nullopt;
  std::string expanded(build::kIndexHtmlSize, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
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

std::span<const WindowIconPng> window_icon_pngs() {
  // Built on the first call and kept, so the returned span stays valid after the function ends.
  static const auto pngs = [] {
    std::array<WindowIconPng, build::kWindowIconPngs.size()> all{};
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto& png = build::kWindowIconPngs[i];
      all[i] = {png.size, std::span<const std::uint8_t>(png.bytes, png.length)};
    }
    return all;
  }();
  return pngs;
}

std::span<const std::uint8_t> window_icon_rgba() {
  return build::kWindowIconRgba;
}

}  // namespace quillmark
