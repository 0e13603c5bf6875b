#pragma once

namespace quillmark {

// How many processors this process may run on (its affinity, where the
// system has one): how many threads long work is worth splitting into.
// At least 1.
unsigned usable_cpus() noexcept;

}  // namespace quillmark
