#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/expected.hpp"

namespace quillmark {

// One piece of a long job that may run beside the others.
using WorkItem = std::function<expected<void, std::string>()>;

// Runs every item once, on up to `threads` threads (the calling one among
// them), taking them in order, and waits for all of them. Gives the first
// failure in item order, or success. An exception escaping an item (memory
// running out) is rethrown here, on the caller's thread, once every thread
// has stopped. Threads the system cannot start leave their share to those it
// did.
expected<void, std::string> run_in_parallel(std::span<const WorkItem> items, std::size_t threads);

}  // namespace quillmark
