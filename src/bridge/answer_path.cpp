/*
 * Chooses the route of an answer from its size alone, or for bytes also from what the page
 * accepts.
 */
#include "bridge/answer_path.hpp"

namespace quillmark {

AnswerPath json_answer_path(std::size_t size, std::size_t large) {
  return size < large ? AnswerPath::Inline : AnswerPath::LocalOrigin;
}

AnswerPath byte_answer_path(std::uint64_t size, bool page_takes_bytes, std::size_t large) {
  // With the default of 262144 the limit is 65536: 65535 bytes go inline, 65536 do not.
  if (size < large / 4) return AnswerPath::Inline;
  return page_takes_bytes ? AnswerPath::PageBytes : AnswerPath::LocalOrigin;
}

}  // namespace quillmark
