#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.hpp"
#include "updater/minisign.hpp"

namespace quillmark {

// What the signed trusted comment says of the release, once the comment is
// shown to be the signer's (key id and global signature): that it was
// signed under `file_name` (which names version and platform), and, unless
// downgrades are allowed, no earlier than `release_time`, the running
// build's release. Needs no package bytes, so the updater asks it before
// downloading and the root install helper asks it again of what it is given.
expected<void, std::string> check_signed_release(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view file_name,
                                                 std::optional<std::int64_t> release_time,
                                                 bool allow_downgrades);

}  // namespace quillmark
