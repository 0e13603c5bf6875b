#include "platform/log/glib/glib_log_sink.hpp"

#include <glib.h>

#include <array>
#include <utility>

namespace quillmark {
namespace {

// GLib's level and the journal's priority of each of ours. An error is
// GLib's "critical", never its "error", which would end the process.
struct GlibLevel {
  GLogLevelFlags flags;
  const char* priority;
};

GlibLevel glib_level(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug:
      return {G_LOG_LEVEL_DEBUG, "7"};
    case LogLevel::Warning:
      return {G_LOG_LEVEL_WARNING, "4"};
    case LogLevel::Error:
      return {G_LOG_LEVEL_CRITICAL, "3"};
    case LogLevel::Info:
      break;
  }
  return {G_LOG_LEVEL_MESSAGE, "5"};
}

}  // namespace

GlibLogSink::GlibLogSink(std::string identifier) : identifier_(std::move(identifier)) {
  // GLib's default writer puts informational and debug lines on standard
  // output; the headless host's standard output carries only its answers.
  g_log_writer_default_set_use_stderr(TRUE);
}

bool GlibLogSink::wants(LogLevel level) const noexcept {
  const std::string domain(kLogDomain);
  return g_log_writer_default_would_drop(glib_level(level).flags, domain.c_str()) == FALSE;
}

void GlibLogSink::write(LogLevel level, std::string_view event, std::string_view message) noexcept {
  try {
    // Zero-terminated copies: GLib's text formatting reads MESSAGE as a C
    // string whatever length the field gives.
    const std::string text(message);
    const std::string name(event);
    const std::string domain(kLogDomain);
    const GlibLevel glib = glib_level(level);
    const std::array fields{
        GLogField{"MESSAGE", text.c_str(), -1},
        GLogField{"PRIORITY", glib.priority, -1},
        GLogField{"GLIB_DOMAIN", domain.c_str(), -1},
        GLogField{"SYSLOG_IDENTIFIER", identifier_.c_str(), -1},
        GLogField{"QUILLMARK_EVENT", name.c_str(), -1},
    };
    g_log_structured_array(glib.flags, fields.data(), fields.size());
  } catch (...) {
    // No memory for the copies: the line is dropped.
  }
}

}  // namespace quillmark
