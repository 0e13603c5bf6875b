#pragma once

// quillmark::expected and quillmark::unexpected: std::expected where the
// standard library has it (GCC 12's libstdc++), tl::expected where it does not
// (Clang 14 cannot instantiate libstdc++'s <expected>). The two agree on every
// member this code base uses.

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace quillmark {
using std::expected;
using std::unexpected;
}  // namespace quillmark
#else
#include <tl/expected.hpp>
namespace quillmark {
using tl::expected;
using tl::unexpected;
}  // namespace quillmark
#endif
