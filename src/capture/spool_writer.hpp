#pragma once

#include <cstdint>
#include <filesystem>
#include <thread>

#include "capture/block_queue.hpp"

namespace quillmark {

// Starts one source's spool writer: a thread that drains `receiver`, converts
// the blocks from `sample_rate` to 16 kHz, removes DC and appends the samples
// to `spool_path` (created, or emptied if it exists) as little-endian 32-bit
// floats. The thread ends by itself once the sender has let go and the queue
// is drained; the file is then complete and closed. Nothing escapes the
// thread: a file that cannot be created ends it at once, dropping the queue.
std::thread start_spool_writer(BlockReceiver receiver, std::filesystem::path spool_path,
                               std::uint32_t sample_rate);

}  // namespace quillmark
