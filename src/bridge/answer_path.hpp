#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmark {

// How an answer reaches a page. The script-message reply that carries a
// call's answer crawls, and blocks the main loop, for large ones: those go
// another way.
enum class AnswerPath {
  Inline,       // in the reply's envelope (JSON, or bytes as a JSON array)
  PageBytes,    // bytes through the web process's own channel, as a Uint8Array
  LocalOrigin,  // parked at the local origin for the page to fetch once
};

// JSON answers at least this long, and byte answers a quarter of it (about
// 3.6 characters a byte as an array), do not go inline.
inline constexpr std::size_t kLargeAnswer = 256 * 1024;

AnswerPath json_answer_path(std::size_t size, std::size_t large = kLargeAnswer);
// `page_takes_bytes`: the calling frame's page entry holds the channel's
// function.
AnswerPath byte_answer_path(std::uint64_t size, bool page_takes_bytes,
                            std::size_t large = kLargeAnswer);

}  // namespace quillmark
