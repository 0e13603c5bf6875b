#pragma once
// The event log: one line per event a user or a support person may want to
// find later (devices chosen, captures started and stopped, source failures,
// mixdowns, update steps, refused calls). Where the lines go is the
// platform's business: an executable installs a sink at start; without one
// every call is a relaxed atomic load and nothing more, so tests and tools
// stay quiet.
//
// Lines come from any thread: capture and writer threads, task threads and
// the main loop. Never log from a path that must not block (an audio
// callback delivering packets): a sink may wait on the system's log service.
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillmark {

// What a line means to whoever reads the log. Failures (a source that
// ended, a mixdown or update that did not happen, a page that could not load)
// are warnings or errors, so that a viewer asked for those finds them all.
enum class LogLevel : std::uint8_t {
  Info,     // a normal event, shown by default
  Debug,    // finer detail, shown only when asked for
  Warning,  // something failed; the app goes on
  Error,    // something failed that the user will miss
};

inline constexpr LogLevel kLogLevels[] = {LogLevel::Info, LogLevel::Debug, LogLevel::Warning,
                                          LogLevel::Error};

// Where lines go. Called concurrently from any thread; must not throw.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether lines of this level would be written anywhere; asked once, when
  // the sink is installed, so that unwanted lines are never even formatted.
  virtual bool wants(LogLevel level) const noexcept = 0;
  // `event` is a short fixed name (`capture-start`) a log viewer can filter
  // on; `message` the human-readable line.
  virtual void write(LogLevel level, std::string_view event, std::string_view message) noexcept = 0;
};

// Installs the process's sink, or none (nullptr). Set once in main before any
// thread logs; a sink must outlive every thread that may still log.
void install_log_sink(LogSink* sink) noexcept;

// Whether a line of this level would go anywhere.
bool log_enabled(LogLevel level) noexcept;

// Hands a formatted line to the sink, if one is installed and wants it.
void write_log(LogLevel level, std::string_view event, std::string_view message) noexcept;

// Outside text (a page's command name, its origin) made fit for one log
// line: at most `limit` bytes, then "...", with control characters shown as
// '?', so that nobody outside can write lines of their own into the log.
std::string loggable_text(std::string_view text, std::size_t limit = 120);

// Keeps an event that outsiders can repeat at will (a page calling in a
// loop) from filling the log: at most `per_window` lines in each `window`.
// Not thread-safe: one per thread, or used under a lock.
class LogRateLimit {
 public:
  LogRateLimit(unsigned per_window, std::chrono::steady_clock::duration window)
      : per_window_(per_window), window_(window) {}

  struct Decision {
    bool log;           // whether this line goes to the log
    unsigned left_out;  // lines refused in the window that just ended: say so
  };
  Decision admit(std::chrono::steady_clock::time_point now);

 private:
  unsigned per_window_;
  std::chrono::steady_clock::duration window_;
  std::optional<std::chrono::steady_clock::time_point> window_start_;
  unsigned in_window_ = 0;
  unsigned left_out_ = 0;
};

// A number written with a fixed count of decimals: `Fixed{1.2345, 2}` is "1.23".
struct Fixed {
  double value;
  int decimals;
};

namespace log_detail {

inline void append(std::string& line, std::string_view text) {
  line += text;
}
inline void append(std::string& line, const char* text) {
  line += text;
}
inline void append(std::string& line, const std::string& text) {
  line += text;
}

template <typename T>
requires(std::integral<T> && !std::same_as<T, bool> &&
         !std::same_as<T, char>) void append(std::string& line, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  line.append(digits, end);
}

inline void append(std::string& line, bool value) {
  line += value ? "yes" : "no";
}

void append(std::string& line, Fixed number);

template <typename... Parts>
void emit(LogLevel level, std::string_view event, const Parts&... parts) noexcept {
  try {
    std::string line;
    (append(line, parts), ...);
    write_log(level, event, line);
  } catch (...) {
    // A line that cannot be built (no memory) is not worth failing the
    // caller's work for.
  }
}

}  // namespace log_detail

// One line at the default level; `parts` are strings and numbers, joined as
// they are: log_info("capture-start", "recording ", id, " started").
template <typename... Parts>
void log_info(std::string_view event, const Parts&... parts) noexcept {
  if (log_enabled(LogLevel::Info)) log_detail::emit(LogLevel::Info, event, parts...);
}

template <typename... Parts>
void log_debug(std::string_view event, const Parts&... parts) noexcept {
  if (log_enabled(LogLevel::Debug)) log_detail::emit(LogLevel::Debug, event, parts...);
}

template <typename... Parts>
void log_warning(std::string_view event, const Parts&... parts) noexcept {
  if (log_enabled(LogLevel::Warning)) log_detail::emit(LogLevel::Warning, event, parts...);
}

template <typename... Parts>
void log_error(std::string_view event, const Parts&... parts) noexcept {
  if (log_enabled(LogLevel::Error)) log_detail::emit(LogLevel::Error, event, parts...);
}

}  // namespace quillmark
