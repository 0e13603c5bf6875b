/*
 * Captures log lines so that a test can look at them afterwards. Building the recorder installs it
 * through install_log_sink and destroying it installs null, so its lifetime is the span that gets
 * recorded. One mutex guards the stored lines, and readers receive copies.
 */
#pragma once
// A log sink that keeps what it is given, installed for one test's scope.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace quillmark::testing {

struct LoggedLine {
  LogLevel level;
  std::string event;
  std::string message;
};

class RecordingLogSink final : public LogSink {
 public:
  explicit RecordingLogSink(bool debug) : debug_(debug) { install_log_sink(this); }
  ~RecordingLogSink() override { install_log_sink(nullptr); }
  RecordingLogSink(const RecordingLogSink&) = delete;
  RecordingLogSink& operator=(const RecordingLogSink&) = delete;

  bool wants(LogLevel level) const noexcept override { return level != LogLevel::Debug || debug_; }
  void write(LogLevel level, std::string_view event, std::string_view message) noexcept override {
    const std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(event), std::string(message)});
  }
  std::vector<LoggedLine> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // Holds no lock of its own: lines() takes the non-recursive mutex and hands back a copy, so
  // locking here as well would deadlock.
  std::vector<LoggedLine> lines_of(std::string_view event) const {
    std::vector<LoggedLine> found;
    for (const LoggedLine& line : lines()) {
      if (line.event == event) found.push_back(line);
    }
    return found;
  }

 private:
  bool debug_;
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace quillmark::testing
