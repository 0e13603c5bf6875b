#include "platform/shell/webkitgtk/load_failure.hpp"

#include <gio/gio.h>

namespace quillmark {

OfflineReason classify_load_error(const GError* error, bool network_available) {
  if (!network_available) return OfflineReason::NoNetwork;
  if (error == nullptr) return OfflineReason::Unreachable;
  if (error->domain == G_TLS_ERROR) {
    // A refused certificate; a handshake the peer broke off is a service
    // that did not answer properly.
    switch (error->code) {
      case G_TLS_ERROR_BAD_CERTIFICATE:
      case G_TLS_ERROR_CERTIFICATE_REQUIRED:
        return OfflineReason::Certificate;
      default:
        return OfflineReason::Unreachable;
    }
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NETWORK_UNREACHABLE) {
    // No route anywhere: the computer's network is down, whatever the
    // monitor last said.
    return OfflineReason::NoNetwork;
  }
  // A name that does not resolve, a refused or timed-out connection, a
  // connection closed mid-way, or anything WebKit's network stack reports
  // otherwise: the service could not be reached.
  return OfflineReason::Unreachable;
}

bool network_available() {
  return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
}

}  // namespace quillmark
