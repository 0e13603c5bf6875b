#pragma once

#include <functional>
#include <string>

#include "common/expected.hpp"

namespace quillmark {

// Asked right before an install replaces a file or starts a program: a
// failure stops the install with its text, and nothing has changed. The
// commands use it to look at the capture state once more, since a recording
// may have started during a long download.
using BeforeCommit = std::function<expected<void, std::string>()>;

}  // namespace quillmark
