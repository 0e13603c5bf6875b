#include "platform/log/stderr/stderr_log_sink.hpp"

#include <cstdio>
#include <string>

namespace quillmark {

bool StderrLogSink::wants(LogLevel level) const noexcept {
  return level == LogLevel::Info;
}

void StderrLogSink::write(LogLevel, std::string_view, std::string_view message) noexcept {
  try {
    std::string line = "quillmark: ";
    line += message;
    line += '\n';
    // One write, so that a line never interleaves with another thread's.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // No memory for the line: it is dropped.
  }
}

}  // namespace quillmark
