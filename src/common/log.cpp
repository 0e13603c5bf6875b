#include "common/log.hpp"

#include <atomic>

namespace quillmark {
namespace {

constexpr unsigned level_bit(LogLevel level) noexcept {
  return 1U << static_cast<unsigned>(level);
}

std::atomic<LogSink*> installed_sink{nullptr};
// The levels the installed sink wants: the one load a call without a sink
// (or below the sink's level) costs.
std::atomic<unsigned> wanted_levels{0};

}  // namespace

void install_log_sink(LogSink* sink) noexcept {
  unsigned levels = 0;
  if (sink != nullptr) {
    for (const LogLevel level : kLogLevels) {
      if (sink->wants(level)) levels |= level_bit(level);
    }
  }
  // Levels off first when a sink goes, on last when one comes, so that a
  // reader that sees a level also sees the sink.
  wanted_levels.store(0, std::memory_order_release);
  installed_sink.store(sink, std::memory_order_release);
  wanted_levels.store(levels, std::memory_order_release);
}

bool log_enabled(LogLevel level) noexcept {
  return (wanted_levels.load(std::memory_order_relaxed) & level_bit(level)) != 0;
}

void write_log(LogLevel level, std::string_view event, std::string_view message) noexcept {
  if ((wanted_levels.load(std::memory_order_acquire) & level_bit(level)) == 0) return;
  LogSink* sink = installed_sink.load(std::memory_order_acquire);
  if (sink != nullptr) sink->write(level, event, message);
}

std::string loggable_text(std::string_view text, std::size_t limit) {
  std::string shown(text.substr(0, limit));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

LogRateLimit::Decision LogRateLimit::admit(std::chrono::steady_clock::time_point now) {
  Decision decision{true, 0};
  if (!window_start_ || now - *window_start_ >= window_) {
    decision.left_out = left_out_;
    window_start_ = now;
    in_window_ = 0;
    left_out_ = 0;
  }
  if (in_window_ >= per_window_) {
    ++left_out_;
    decision.log = false;
    return decision;
  }
  ++in_window_;
  return decision;
}

void log_detail::append(std::string& line, Fixed number) {
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof digits, number.value,
                                     std::chars_format::fixed, number.decimals);
  if (written.ec == std::errc{}) line.append(digits, written.ptr);
}

}  // namespace quillmark
