#pragma once
// The event log through GLib's structured logging: to the systemd journal
// when standard error is connected to it (a desktop session starts apps that
// way), else as one line per event on standard error. Never to standard
// output, which is the headless host's answer channel. Lines at the default
// level are GLib's "Message" level (journal priority 5), so that GLib shows
// them without being asked; warnings are GLib's "Warning" (priority 4) and
// errors its "Critical" (priority 3), so that `journalctl -p warning` lists
// every failure; debug lines only when G_MESSAGES_DEBUG names the domain
// "quillmark" or "all", GLib's own rule.
#include <string>
#include <string_view>

#include "common/log.hpp"

namespace quillmark {

// The GLib log domain of every line, and the value G_MESSAGES_DEBUG names.
inline constexpr std::string_view kLogDomain = "quillmark";

class GlibLogSink final : public LogSink {
 public:
  // `identifier` tags each journal entry (SYSLOG_IDENTIFIER), so that
  // `journalctl --user -t IDENTIFIER` finds the app's lines. Constructing it
  // sends every GLib message of the process (GTK's and WebKit's too) to
  // standard error rather than standard output.
  explicit GlibLogSink(std::string identifier);

  bool wants(LogLevel level) const noexcept override;
  void write(LogLevel level, std::string_view event, std::string_view message) noexcept override;

 private:
  std::string identifier_;
};

}  // namespace quillmark
