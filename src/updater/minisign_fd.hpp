#pragma once

#include <string>

#include "common/expected.hpp"
#include "updater/minisign.hpp"

namespace quillmark {

// verify_minisign over the whole file open at descriptor `fd` (POSIX),
// read from its start with pread, so the descriptor's offset is neither
// used nor moved. The file is hashed as it is read (BLAKE2b-512 for a
// prehashed signature); a legacy signature is checked only for files within
// legacy_signed_max_bytes(). For a process that checks a package it
// received as a descriptor, such as a privileged installer.
expected<void, std::string> verify_minisign_fd(const MinisignPublicKey& key,
                                               const MinisignSignature& signature, int fd);

}  // namespace quillmark
