#pragma once

// Why a main-frame load failed, as the offline page explains it to the user
// and the log tells it to a support person.

#include <glib.h>

#include "window/offline_reason.hpp"

namespace quillmark {

// What a load error (from WebKit's network stack: GIO, the resolver, TLS or
// WebKit's own network errors) means for the user. Without a network every
// failure is that; a certificate problem is told apart from a service that
// does not answer.
OfflineReason classify_load_error(const GError* error, bool network_available);

// Whether the system says the computer has a network (GNetworkMonitor).
bool network_available();

}  // namespace quillmark
