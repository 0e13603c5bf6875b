#pragma once

#include <csignal>

namespace quillmark {

// Every program that records calls this first. Past a file size limit
// (RLIMIT_FSIZE) the system would otherwise end the process with SIGXFSZ,
// and the meeting's recording with it; ignored, the write fails with EFBIG
// instead, which the spool writers wait out like a full disk.
inline void ignore_file_size_signal() noexcept {
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace quillmark
