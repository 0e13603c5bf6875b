/*
 * Serves an answer's bytes the same way whether they sit in a vector or in a file.
 */
#include "commands/command_result.hpp"

#include <algorithm>
#include <memory>

#include "common/page_texts.hpp"

namespace quillmark {

std::uint64_t ByteResult::size() const {
  if (const ReadOnlyFile* f = file()) return f->size();
  return std::get<std::vector<std::uint8_t>>(bytes_).size();
}

std::span<const std::uint8_t> ByteResult::in_memory() const {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&bytes_)) return *bytes;
  return {};
}

// `piece` must be above zero, or the in-memory loop would never advance. Ten bytes with a piece of
// 4 reach the sink as 4, 4 and 2.
expected<void, std::string> ByteResult::read_in_pieces(std::size_t piece,
                                                       const PieceSink& sink) const {
  const ReadOnlyFile* source = file();
  if (source == nullptr) {
    const auto bytes = in_memory();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      sink(bytes.subspan(at, std::min(piece, bytes.size() - at)));
    }
    return {};
  }
  const std::uint64_t total = source->size();
  // Never larger than the file needs, and at least one byte for an empty one. Each read overwrites
  // it, so a sink must use its span before returning.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(
      static_cast<std::size_t>(std::min<std::uint64_t>(piece, std::max<std::uint64_t>(total, 1))));
  for (std::uint64_t at = 0; at < total;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, total - at));
    const auto got = source->read_at(at, {buffer.get(), want});
    if (!got) return unexpected(got.error());
    // The total was taken before the first read, so a short read ends in an error.
    if (*got != want) return unexpected(std::string(kAnswerFileShrank));
    sink({buffer.get(), want});
    at += want;
  }
  return {};
}

}  // namespace quillmark
