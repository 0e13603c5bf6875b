#pragma once
// The event log as plain lines on standard error, for a platform without a
// system log service the app writes to (the Windows build): "quillmark: ",
// "warning: " or "error: " for a failure, and the message. Debug lines are
// left out.
#include "common/log.hpp"

namespace quillmark {

class StderrLogSink final : public LogSink {
 public:
  bool wants(LogLevel level) const noexcept override;
  void write(LogLevel level, std::string_view event, std::string_view message) noexcept override;
};

}  // namespace quillmark
