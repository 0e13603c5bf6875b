#include "platform/log/stderr/stderr_log_sink.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace quillmark {

bool StderrLogSink::wants(LogLevel level) const noexcept {
  return level != LogLevel::Debug;
}

namespace {

std::string_view line_prefix(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Warning:
      return "quillmark: warning: ";
    case LogLevel::Error:
      return "quillmark: error: ";
    case LogLevel::Info:
    case LogLevel::Debug:
      break;
  }
  return "quillmark: ";
}

}  // namespace

void StderrLogSink::write(LogLevel level, std::string_view, std::string_view message) noexcept {
  try {
    std::string line(line_prefix(level));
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
