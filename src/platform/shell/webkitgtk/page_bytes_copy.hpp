#pragma once

// The copy of a large byte answer that the page's web process is given: a
// memory file of its own, sealed. Never a descriptor of the user's file:
// whoever holds one can reopen the file for writing through /proc/self/fd,
// and a web process runs whatever its pages make it run.

#include "commands/command_result.hpp"

namespace quillmark {

// A memory file holding `bytes` from offset 0, sealed against writing,
// growing, shrinking and further seals (page_bytes::kSeals); the descriptor
// is close-on-exec. -1 when it could not be made or filled. A file's own
// offset is left where it was.
int sealed_copy(const ByteResult& bytes);

}  // namespace quillmark
